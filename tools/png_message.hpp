// The message libpng's error callback leaves behind before it jumps back to
// the setjmp of the call that failed. Shared by img2png and png2img.
#pragma once

#include <png.h>

#include <cstdio>

namespace tools {

struct PngMessage {
  char text[256] = "libpng error";

  /// Error callback: keeps libpng's message, then returns to the setjmp.
  /// The error pointer given to png_create_*_struct must be this PngMessage.
  static void on_error(png_structp png, png_const_charp msg) {
    auto* self = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(self->text, sizeof self->text, "%s", msg);
    png_longjmp(png, 1);
  }
  /// Warnings change nothing of the result and are not shown.
  static void on_warning(png_structp, png_const_charp) {}
};

}  // namespace tools
