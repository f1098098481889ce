// The class file of names (plessik --classes, corvane-apply --classes): a
// file the reader accepts is written again as plessik writes it
// (ClassNamesText) and read back. Stops the process when the file written
// from accepted names is refused, or gives other names.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "datafile/class_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.classes", data, size);
  std::vector<std::string> names;
  if (!ReadClassNames(path, names).ok()) return 0;
  const std::string text = ClassNamesText(names);
  const std::string again_path =
      WriteInput("again.classes", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::vector<std::string> again;
  const Status read = ReadClassNames(again_path, again);
  if (!read.ok()) {
    std::fprintf(stderr, "class names: the written file is refused: %s\n", read.Reason.c_str());
    std::abort();
  }
  if (again != names) {
    std::fprintf(stderr, "class names: %zu names read back as %zu other ones\n", names.size(), again.size());
    std::abort();
  }
  return 0;
}
