// A LineSource over a buffer: lines end at LF (a CR before it is dropped, as
// the keyboard drops it); the end of the buffer ends the last line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "imgio/textio.hpp"

namespace fuzz {

class BufferLines final : public imgio::LineSource {
 public:
  explicit BufferLines(std::string_view bytes) : rest_(bytes) {}
  bool next_line(std::string& line) override {
    if (rest_.empty()) return false;
    std::size_t end = rest_.find('\n');
    line.assign(rest_.substr(0, end));
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

 private:
  std::string_view rest_;
};

}  // namespace fuzz
