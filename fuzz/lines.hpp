// A LineSource over a buffer: lines end at LF (a CR before it is dropped, as
// the keyboard drops it); the end of the buffer ends the last line.
#pragma once

#include "textio_internal.hpp"  // imgio's line sources

namespace fuzz {

using BufferLines = imgio::TextLines;

}  // namespace fuzz
