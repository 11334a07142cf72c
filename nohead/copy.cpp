#include "copy.hpp"

namespace nohead {

CopyEnd copy_window(imgio::Fcb& in, imgio::ScanBuffer buffer, imgio::RecordOutput& out) {
  for (;;) {
    imgio::DISKIO(9, kInputUnit, buffer, in);
    if (in(1) == imgio::kEndOfWindow) return CopyEnd::EndOfWindow;
    if (in(1) < imgio::kEndOfWindow) return CopyEnd::ReadFailed;
    if (out.write(buffer) != imgio::IoStatus::Ok) return CopyEnd::WriteFailed;
  }
}

}  // namespace nohead
