// corvane-apply's list of HTK parameter files (--htk). The parameter files
// it names are read by the HTK reader (src/htk), which param_file_fuzz covers.

#include <vector>

#include "apply/htk_list.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.list", data, size);
  std::vector<std::string> paths;
  ReadHtkList(path, paths);
  return 0;
}
