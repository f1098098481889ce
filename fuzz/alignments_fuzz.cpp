// corvane-kaldi-rows's alignments (the text of ali-to-pdf), 0-based and
// 1-based. What it accepts must hold together: every class within 1 to
// kMaxClasses and the utterances' runs of frames laid end to end.

#include <cstdlib>

#include "datafile/row_parser.h"
#include "fuzz/fuzz_support.h"
#include "kaldi/alignments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("ali.txt", data, size);
  for (bool one_based : {false, true}) {
    Alignments alignments;
    if (!ReadAlignments(path, one_based, alignments).ok()) continue;
    std::int64_t next = 0;
    for (const AlignedUtterance& u : alignments.Utterances) {
      if (u.First != next || u.Frames < 0 || alignments.ByKey.at(u.Key) != static_cast<std::size_t>(&u - &alignments.Utterances[0])) std::abort();
      next += u.Frames;
    }
    if (next != static_cast<std::int64_t>(alignments.Classes.size())) std::abort();
    for (std::uint16_t c : alignments.Classes) {
      if (c < 1 || c > kMaxClasses) std::abort();
    }
  }
  return 0;
}
