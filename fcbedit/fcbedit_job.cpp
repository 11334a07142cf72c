#include "fcbedit_job.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "imgio/filename.hpp"
#include "imgio/textio.hpp"

namespace fcbedit {

namespace {

constexpr std::int32_t kShortest = 100;  // the 25 FCB entries
constexpr std::int32_t kLongestKept = 128;

/// The reason shown in the run-time error report for an errno status; a
/// FIFO, device or socket where the image should be says what it is.
std::string_view why(int error) {
  if (error == ESPIPE) return "Illegal seek (status 29): not a regular file";
  return std::strerror(error);
}

}  // namespace

std::int32_t writeback_length(std::int32_t record_length) {
  if (record_length < kShortest) return kShortest;
  if (record_length <= kLongestKept) return record_length;
  return static_cast<std::int32_t>(imgio::kHeaderBytes);
}

std::size_t writeback_bytes(std::int32_t length) {
  if (length <= 0) return 0;
  return std::min(4 * static_cast<std::size_t>(length / 4), imgio::kHeaderBytes);
}

// ---- HeaderFile

int HeaderFile::open(const std::string& path, Access access) {
  if (file_.is_open()) return EBUSY;
  imgio::File file;
  const int e = access == Access::Read ? file.open_read(path) : file.open_update(path);
  if (e != 0) return e;
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return errno;
  file_ = std::move(file);
  id_ = {st.st_dev, st.st_ino};
  return 0;
}

int HeaderFile::lock() { return file_.lock_exclusive(0); }

IoStatus HeaderFile::read_start(std::span<std::byte> dest) {
  std::size_t got = 0;
  if (int e = file_.read_at(0, dest, got); e != 0) {
    error_ = e;
    return IoStatus::Failed;
  }
  return got < dest.size() ? IoStatus::Short : IoStatus::Ok;
}

IoStatus HeaderFile::write_start(std::span<const std::byte> src) {
  std::size_t done = 0;
  if (int e = file_.write_at(0, src, done); e != 0) {
    error_ = e;
    return IoStatus::Failed;
  }
  return IoStatus::Ok;
}

int HeaderFile::close() { return file_.close(); }

// ---- The dialogue and the file steps

void ask_file_name(FileName& name) {
  imgio::write(imgio::kScreen, "(1X,'FILENAME = ',$)");
  if (int e = imgio::read_file_name(imgio::kKeyboard, "(80A)", std::span<char>(name)); e != 0)
    imgio::runtime_error("OPEN", kImageUnit, why(e));
}

namespace {

/// The named file's path by the blank-name rule; a name answered at the
/// question that does not fit is refused as the open's failure.
std::string resolve(const FileName& name) {
  std::string path;
  if (int e = imgio::resolve_file_name(kImageUnit, std::string_view(name.data(), name.size()), path); e != 0)
    imgio::runtime_error("OPEN", kImageUnit, why(e));
  return path;
}

}  // namespace

FileId read_header_block(const FileName& name, imgio::Fcb& block, HeaderFile& held) {
  const std::string path = resolve(name);
  if (int e = held.open(path, HeaderFile::Access::Read); e != 0) imgio::runtime_error("OPEN", kImageUnit, why(e));
  if (int e = held.lock(); e != 0)
    imgio::runtime_error("OPEN", kImageUnit, e == EWOULDBLOCK ? kHeldByAnotherRun : why(e));
  std::array<std::byte, imgio::kHeaderBytes> bytes{};
  switch (held.read_start(bytes)) {
    case IoStatus::Ok:
      break;
    case IoStatus::Short:
      imgio::runtime_error("READ", kImageUnit, "end of file inside the header block");
    case IoStatus::Failed:
      imgio::runtime_error("READ", kImageUnit, why(held.error()));
  }
  block.from_header(bytes);
  return held.id();
}

HeaderFile open_for_writeback(const FileName& name, const FileId& read_from) {
  const std::string path = resolve(name);
  HeaderFile file;
  if (int e = file.open(path, HeaderFile::Access::ReadWrite); e != 0) imgio::runtime_error("OPEN", kImageUnit, why(e));
  // A blank name is resolved again here and may now lead to another file;
  // writing this header block into it would overwrite its header (and, with
  // short records, its first scanlines) with foreign bytes.
  if (!(file.id() == read_from)) imgio::runtime_error("OPEN", kImageUnit, "not the file whose header was read");
  return file;
}

void show_table(const imgio::Fcb& block) {
  for (const imgio::FcbField& field : imgio::kFcbFields) {
    if (field.entry == 8) {
      // Stored bytes are shown by the one rule: a stored CR LF never breaks the table.
      std::array<char, 16> name = block.name();
      imgio::show_file_bytes(name);
      imgio::write_free(imgio::kScreen, field.label, std::string_view(name.data(), name.size()), field.description);
    } else {
      imgio::write_free(imgio::kScreen, field.label, block(field.entry), field.description);
    }
  }
}

void ask_entry_number(std::int32_t& n) {
  imgio::write(imgio::kScreen, "(1X,'FCB(#) TO CHANGE:   <1-25>;   [0 TO END] = ',$)");
  imgio::read_free(imgio::kKeyboard, n);
}

void change_entry(imgio::Fcb& block, std::int32_t n) {
  if (n >= 8 && n <= 11) {
    std::array<char, 16> name{};
    imgio::write(imgio::kScreen, "(1X,'FILENAME = ',$)");
    imgio::read(imgio::kKeyboard, "(A16)", std::span<char>(name));
    block.set_name(std::string_view(name.data(), name.size()));
  } else if ((n >= 1 && n <= 7) || (n >= 12 && n <= 25)) {
    imgio::write(imgio::kScreen, "(1X,'FCB(',I4,') = ',$)", n);
    imgio::read_free(imgio::kKeyboard, block(n));
  }
}

void write_back(HeaderFile& file, const imgio::Fcb& block, std::int32_t length) {
  std::array<std::byte, imgio::kHeaderBytes> bytes{};
  block.to_header(bytes);
  const auto covered = std::span<const std::byte>(bytes).first(writeback_bytes(length));
  if (file.write_start(covered) != IoStatus::Ok) imgio::runtime_error("WRITE", kImageUnit, why(file.error()));
  // The written bytes are only known to be in the file once the close has
  // succeeded.
  if (int e = file.close(); e != 0) imgio::runtime_error("WRITE", kImageUnit, why(e));
}

}  // namespace fcbedit
