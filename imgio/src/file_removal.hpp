// Files that must not outlive a process ended by SIGINT, SIGTERM or SIGHUP:
// NewOutput's temporary names, and new outputs kept only once something was
// written to them (GRAYTABL.OUT, an image or headerless output no scanline
// record reached).
#pragma once

#include <memory>
#include <string_view>
#include <utility>

namespace imgio::detail {

/// Registers the file `name` (at most 255 bytes, no '/') in the folder
/// `dir_fd` for removal when SIGINT, SIGTERM or SIGHUP ends the process: the
/// handler removes it (async-signal-safe unlinkat), then the signal's earlier
/// handling goes on (the default action raised again). The handlers go in at
/// the first registration; a signal ignored then stays ignored. Returns the
/// slot, or -1 when all 16 are in use. `dir_fd` stays open until forgotten.
[[nodiscard]] int remove_on_signal(int dir_fd, std::string_view name);
/// Gives the slot back; when `remove_now`, removes the file first.
void forget_on_signal(int slot, bool remove_now);

/// A file this process has just created (exclusively, so never a file that
/// was there before) that stays only once something was written to it:
/// settle() removes it unless kept, and SIGINT, SIGTERM or SIGHUP ending the
/// process removes it while no write has begun (through a slot of
/// remove_on_signal; with none free, the signal leaves the file). Move-only;
/// the destructor settles.
class RemovedUnlessKept {
 public:
  constexpr RemovedUnlessKept() noexcept {}
  RemovedUnlessKept(RemovedUnlessKept&& other) noexcept { *this = std::move(other); }
  RemovedUnlessKept& operator=(RemovedUnlessKept&& other) noexcept;
  RemovedUnlessKept(const RemovedUnlessKept&) = delete;
  RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
  ~RemovedUnlessKept() { settle(); }

  /// Watches `path`, the name the file was just created under (settling what
  /// was watched before). When its folder cannot be opened nothing is
  /// watched and the file stays, as any file does.
  void arm(std::string_view path);
  /// Before a write: bytes may reach the file from now on, so a signal no
  /// longer removes it (settle() still does unless kept). Cheap when nothing
  /// is watched.
  void writing() {
    if (slot_ >= 0) forget_slot();
  }
  /// After a write that reached the file: it stays, whatever ends the process.
  void keep() {
    if (dir_fd_ >= 0) let_go(false);
  }
  /// The owner is done with the file: removed unless kept, then nothing is
  /// watched.
  void settle() {
    if (dir_fd_ >= 0) let_go(true);
  }

 private:
  void forget_slot();
  void let_go(bool remove);

  int dir_fd_ = -1;  // the file's folder (a path descriptor) while watched
  int slot_ = -1;    // its removal slot while no write has begun, -1 when none
  // The file's name in that folder, NUL-ended (no std::string: the stream
  // table holding record files is constant-initialised).
  std::unique_ptr<char[]> base_;
};

}  // namespace imgio::detail
