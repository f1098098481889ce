#include "datafile/line_reader.h"

#include <cstring>


Status LineReader::Open(const std::string& path, CarriageReturn carriage_return) {
  carriage_return_ = carriage_return;
  opened_ = file_.Open(path, kTextBlockSize);
  return opened_;
}

bool LineReader::Next(const char*& line, std::size_t& length) {
  std::size_t scanned = begin_;
  for (;;) {
    const void* nl = std::memchr(file_.data() + scanned, '\n', file_.filled() - scanned);
    if (nl) {
      const std::size_t stop = static_cast<const char*>(nl) - file_.data();
      line = file_.data() + begin_;
      length = stop - begin_;
      begin_ = stop + 1;
      break;
    }
    // The lines handed out are done with: only the tail is kept.
    const std::size_t tail = file_.filled() - begin_;
    file_.Consume(begin_);
    begin_ = 0;
    const std::size_t before = file_.filled();
    file_.ReadMore();
    if (file_.filled() == before) {
      if (tail == 0 || failed()) return false;
      line = file_.data();
      length = tail;
      begin_ = tail;
      break;
    }
    scanned = tail;
  }
  if (carriage_return_ == CarriageReturn::kDropped && length > 0 && line[length - 1] == '\r') --length;
  ++line_number_;
  return true;
}
