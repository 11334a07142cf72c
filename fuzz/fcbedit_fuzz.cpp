// fcbedit's steps on an arbitrary 512-byte header block: read from a file,
// the table, a run of entry changes answered from the fuzz bytes, and the
// write-back. The file afterwards must hold the edited entries in its first
// L div 4 entries and every other byte as it was.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console.hpp"
#include "fcbedit_job.hpp"
#include "imgio/fcb.hpp"
#include "imgio/textio.hpp"

namespace {

constexpr std::size_t kTail = 200;  // bytes after the block, which no step may touch

std::vector<unsigned char> read_back(const std::string& path) {
  const char* name = path.c_str();
  std::vector<unsigned char> bytes(imgio::kHeaderBytes + kTail + 1);
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) fuzz::die(name);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::quiet_console_and_temp_dir("fcbedit_fuzz") + "HDR";
  if (size < imgio::kHeaderBytes) return 0;

  std::vector<unsigned char> file(data, data + imgio::kHeaderBytes);
  for (std::size_t k = 0; k < kTail; ++k) file.push_back(static_cast<unsigned char>(k * 7 + 3));
  fuzz::write_file(path, file.data(), file.size());

  // The answers, and beside them what the block must become.
  imgio::Fcb expected;
  {
    std::array<std::byte, imgio::kHeaderBytes> block;
    std::memcpy(block.data(), data, block.size());
    expected.from_header(block);
  }
  std::string answers = path + "\n";
  std::size_t at = imgio::kHeaderBytes;
  while (at < size) {
    const int n = static_cast<int>(data[at++] % 30) - 2;  // -2 to 27: 0 ends, 26 and 27 lie outside
    if (n == 0) break;
    answers += std::to_string(n) + "\n";
    if (n >= 8 && n <= 11) {
      std::string name;
      while (at < size && name.size() < 20) {
        char c = static_cast<char>(data[at++]);
        name.push_back(c == '\n' || c == '\r' ? ' ' : c);
      }
      answers += name + "\n";
      expected.set_name(std::string_view(name).substr(0, 16));
    } else if ((n >= 1 && n <= 7) || (n >= 12 && n <= 25)) {
      std::uint32_t v = 0;
      for (int k = 0; k < 4; ++k) v = v << 8 | (at < size ? data[at++] : 0u);
      const auto value = static_cast<std::int32_t>(v);
      answers += std::to_string(value) + "\n";
      expected(n) = value;
    }
  }
  answers += "0\n";
  fuzz::set_answers(answers);

  fcbedit::FileName name{};
  fcbedit::ask_file_name(name);
  imgio::Fcb block;
  fcbedit::HeaderFile held;  // holds the lock until the write-back, as in fcbedit
  const fcbedit::FileId read_from = fcbedit::read_header_block(name, block, held);
  const std::int32_t length = fcbedit::writeback_length(block(12));
  fcbedit::HeaderFile header = fcbedit::open_for_writeback(name, read_from);
  std::int32_t n = 0;
  for (;;) {
    fcbedit::show_table(block);
    imgio::write_free(imgio::kScreen, " ");
    fcbedit::ask_entry_number(n);
    if (n == 0) break;
    fcbedit::change_entry(block, n);
    imgio::write_free(imgio::kScreen, " ");
  }
  fcbedit::write_back(header, block, length);

  std::array<std::byte, imgio::kHeaderBytes> want;
  expected.to_header(want);
  const std::size_t covered = fcbedit::writeback_bytes(length);
  const std::vector<unsigned char> after = read_back(path);
  if (after.size() != file.size()) std::abort();
  for (std::size_t k = 0; k < after.size(); ++k) {
    const unsigned char must = k < covered ? std::to_integer<unsigned char>(want[k]) : file[k];
    if (after[k] != must) std::abort();
  }
  return 0;
}
