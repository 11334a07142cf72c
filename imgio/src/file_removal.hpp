// Files that must not outlive a process ended by SIGINT, SIGTERM or SIGHUP:
// NewOutput's temporary names, and text files kept only if written to.
#pragma once

#include <string_view>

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

}  // namespace imgio::detail
