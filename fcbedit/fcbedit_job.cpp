#include "fcbedit_job.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "imgio/textio.hpp"

namespace fcbedit {

namespace {

constexpr std::int32_t kShortest = 100;  // the 25 FCB entries
constexpr std::int32_t kLongestKept = 128;

std::string_view why(int error) { return std::strerror(error); }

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

HeaderFile::HeaderFile(HeaderFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), id_(other.id_) {}

HeaderFile& HeaderFile::operator=(HeaderFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    id_ = other.id_;
  }
  return *this;
}

HeaderFile::~HeaderFile() {
  if (fd_ >= 0) ::close(fd_);
}

int HeaderFile::open(const std::string& path, Access access) {
  if (fd_ >= 0) return EBUSY;
  const int flags = (access == Access::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  fd_ = fd;
  id_ = {st.st_dev, st.st_ino};
  return 0;
}

IoStatus HeaderFile::read_start(std::span<std::byte> dest) {
  std::size_t done = 0;
  while (done < dest.size()) {
    ssize_t got = ::pread(fd_, dest.data() + done, dest.size() - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return IoStatus::Failed;
    }
    if (got == 0) return IoStatus::Short;
    done += static_cast<std::size_t>(got);
  }
  return IoStatus::Ok;
}

IoStatus HeaderFile::write_start(std::span<const std::byte> src) {
  std::size_t done = 0;
  while (done < src.size()) {
    ssize_t put = ::pwrite(fd_, src.data() + done, src.size() - done, static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return IoStatus::Failed;
    }
    done += static_cast<std::size_t>(put);
  }
  return IoStatus::Ok;
}

int HeaderFile::close() {
  if (fd_ < 0) return 0;
  // A failed close may have lost written bytes; it is not retried (the
  // descriptor is gone either way).
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

// ---- The dialogue and the file steps

void ask_file_name(FileName& name) {
  imgio::write(imgio::kScreen, "(1X,'FILENAME = ',$)");
  imgio::read(imgio::kKeyboard, "(80A)", std::span<char>(name));
}

FileId read_header_block(const FileName& name, imgio::Fcb& block) {
  const std::string path = imgio::resolve_file_name(kImageUnit, std::string_view(name.data(), name.size()));
  HeaderFile file;
  if (int e = file.open(path, HeaderFile::Access::Read); e != 0) imgio::runtime_error("OPEN", kImageUnit, why(e));
  std::array<std::byte, imgio::kHeaderBytes> bytes{};
  switch (file.read_start(bytes)) {
    case IoStatus::Ok:
      break;
    case IoStatus::Short:
      imgio::runtime_error("READ", kImageUnit, "end of file inside the header block");
    case IoStatus::Failed:
      imgio::runtime_error("READ", kImageUnit, why(file.error()));
  }
  block.from_header(bytes);
  const FileId id = file.id();
  if (int e = file.close(); e != 0) imgio::runtime_error("READ", kImageUnit, why(e));
  return id;
}

HeaderFile open_for_writeback(const FileName& name, const FileId& read_from) {
  const std::string path = imgio::resolve_file_name(kImageUnit, std::string_view(name.data(), name.size()));
  HeaderFile file;
  if (int e = file.open(path, HeaderFile::Access::ReadWrite); e != 0)
    imgio::runtime_error("OPEN", kImageUnit, why(e));
  // A blank name is resolved again here and may now lead to another file;
  // writing this header block into it would overwrite its header (and, with
  // short records, its first scanlines) with foreign bytes.
  if (!(file.id() == read_from)) imgio::runtime_error("OPEN", kImageUnit, "not the file whose header was read");
  return file;
}

void show_table(const imgio::Fcb& block) {
  for (const imgio::FcbField& field : imgio::kFcbFields) {
    if (field.entry == 8) {
      const std::array<char, 16> name = block.name();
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
