/*
 * Formats messages and sends them to a stdio file or, without one, appends them to a string.
 */
#include "prodos/output.h"

#include <cstdarg>

namespace prodisk {

void Output::print(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first formatting pass uses up its argument list, so a second pass needs a copy.
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // A negative length is a formatting error, and nothing is written.
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    write(std::string_view(small, static_cast<size_t>(length)));
  } else {
    // The extra byte holds the terminator, which the resize below cuts off again.
    std::string large(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    large.resize(static_cast<size_t>(length));
    write(large);
  }
  va_end(again);
}

void Output::write(std::string_view text) {
  if (file_ != nullptr) {
    std::fwrite(text.data(), 1, text.size(), file_);
  } else {
    captured_.append(text);
  }
}

}  // namespace prodisk
