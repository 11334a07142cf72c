#include "copy.hpp"

namespace nohead {

CopyEnd copy_window(imgio::Fcb& in, imgio::ScanBuffer buffer, imgio::RecordOutput& out) {
  // The first R bytes of the buffer are all a record is read for: DISKIO
  // hands them over where they lie.
  const auto used = static_cast<std::size_t>(in(12) > 0 ? in(12) : 0);
  for (;;) {
    const std::span<const std::byte> record = imgio::DISKIO_view(kInputUnit, buffer, in, used);
    if (in(1) == imgio::kEndOfWindow) return CopyEnd::EndOfWindow;
    if (in(1) < imgio::kEndOfWindow) return CopyEnd::ReadFailed;
    if (out.write(record) != imgio::IoStatus::Ok) return CopyEnd::WriteFailed;
  }
}

}  // namespace nohead
