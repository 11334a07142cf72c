#include "copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace nohead {

RawOutput::~RawOutput() {
  if (fd_ >= 0) (void)close();
}

int RawOutput::create(const std::string& path, std::int32_t record_length) {
  if (fd_ >= 0) return EBUSY;
  if (path.empty()) return ENOENT;
  if (record_length <= 0 || record_length > static_cast<std::int32_t>(imgio::kBufferBytes)) return EINVAL;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;

  const auto len = static_cast<std::size_t>(record_length);
  const std::size_t records = block_want_ / len > 0 ? block_want_ / len : 1;
  block_cap_ = records * len;
  block_ = std::make_unique_for_overwrite<std::byte[]>(block_cap_);  // once per file
  fd_ = fd;
  reclen_ = record_length;
  fill_ = 0;
  written_ = 0;
  failed_ = false;
  write_calls_ = 0;
  return 0;
}

WriteOutcome RawOutput::put(std::span<const std::byte> record) {
  if (fd_ < 0 || failed_) return WriteOutcome::Failed;
  const auto len = static_cast<std::size_t>(reclen_);
  if (record.size() < len) return WriteOutcome::Failed;
  if (fill_ + len > block_cap_ && flush() == WriteOutcome::Failed) return WriteOutcome::Failed;
  std::memcpy(block_.get() + fill_, record.data(), len);
  fill_ += len;
  return WriteOutcome::Ok;
}

WriteOutcome RawOutput::flush() {
  if (fd_ < 0 || failed_) return WriteOutcome::Failed;
  std::size_t done = 0;
  while (done < fill_) {
    ++write_calls_;
    const ssize_t r = ::write(fd_, block_.get() + done, fill_ - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // a full disk or a file size limit: nothing more goes in
    done += static_cast<std::size_t>(r);
  }
  const auto len = static_cast<std::size_t>(reclen_);
  const auto whole = static_cast<std::int32_t>(done / len);
  const bool ok = done == fill_;
  fill_ = 0;
  written_ += whole;
  if (ok) return WriteOutcome::Ok;

  // A record cut short by the failure is taken back out of the file, so that
  // it ends after the last whole record, as a write of each record by itself
  // leaves it when the failing write is not counted.
  failed_ = true;
  if (done % len != 0) {
    const off_t keep = static_cast<off_t>(written_) * static_cast<off_t>(len);
    while (::ftruncate(fd_, keep) != 0 && errno == EINTR) {
    }
  }
  return WriteOutcome::Failed;
}

int RawOutput::close() {
  if (fd_ < 0) return 0;
  if (fill_ > 0) (void)flush();  // a failure is a failed record write: the count shows it
  const int r = ::close(std::exchange(fd_, -1));
  block_.reset();
  block_cap_ = 0;
  return r == 0 || errno == EINTR ? 0 : errno;
}

CopyEnd copy_window(imgio::Fcb& in, imgio::ScanBuffer buffer, RawOutput& out) {
  for (;;) {
    // FCB(14) past FCB(26): this read finds the end of the window and says
    // so on the screen; a write that was still to fail must fail before it.
    if (in(14) > in(26) && out.flush() == WriteOutcome::Failed) return CopyEnd::WriteFailed;
    imgio::DISKIO(9, kInputUnit, buffer, in);
    if (in(1) == imgio::kEndOfWindow) return CopyEnd::EndOfWindow;
    if (in(1) < imgio::kEndOfWindow) {
      (void)out.flush();  // the records read before the failure stay in the file
      return CopyEnd::ReadFailed;
    }
    if (out.put(buffer) == WriteOutcome::Failed) return CopyEnd::WriteFailed;
  }
}

}  // namespace nohead
