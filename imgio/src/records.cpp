#include "imgio/records.hpp"

#include <cerrno>
#include <cstring>

#include "imgio/fcb.hpp"
#include "recfile.hpp"

namespace imgio {

int RecordOutput::create(std::int32_t unit, std::string_view path, std::int32_t record_length,
                         std::size_t block_bytes) {
  if (unit_ >= 0 || unit < 0 || record_stream(unit) != nullptr) return EBADF;
  if (record_length <= 0 || record_length > static_cast<std::int32_t>(kBufferBytes)) return EINVAL;
  RecordFile file;
  if (int status = file.create_new(path, record_length)) return status;
  file.set_whole_records(true);
  file.set_write_behind(block_bytes);
  if (attach_record_stream(unit, std::move(file)) == nullptr) return EBADF;
  unit_ = unit;
  written_ = 0;
  failed_ = false;
  return 0;
}

IoStatus RecordOutput::write(std::span<const std::byte> record) {
  RecordFile* file = record_stream(unit_);
  if (file == nullptr || failed_) return IoStatus::Failed;
  // The common case: the record joins those held back.
  const auto len = static_cast<std::size_t>(file->record_length());
  if (record.size() >= len && file->can_hold(written_ + 1)) [[likely]] {
    ++written_;
    std::memcpy(file->hold_slot(), record.data(), len);
    return IoStatus::Ok;
  }
  if (file->write_record(written_ + 1, record) == IoStatus::Ok) {
    ++written_;
    return IoStatus::Ok;
  }
  written_ -= file->take_lost_records();
  failed_ = true;
  return IoStatus::Failed;
}

int RecordOutput::close() {
  if (unit_ < 0) return 0;
  if (RecordFile* file = record_stream(unit_); file != nullptr && file->flush() != IoStatus::Ok) {
    written_ -= file->take_lost_records();
    failed_ = true;
  }
  const int status = close_record_stream(unit_);
  unit_ = -1;
  return status;
}

}  // namespace imgio
