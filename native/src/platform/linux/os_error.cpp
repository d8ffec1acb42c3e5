#include "platform/os_error.hpp"

#include <string.h>

#include <fmt/format.h>

namespace zelvo::platform {
namespace {

// strerror_r comes in two forms and the C library declares exactly one of them; overload
// resolution on its result picks the matching reading.
// GNU form: returns the message, which may be a static string rather than the buffer.
[[maybe_unused]] const char* message_of(const char* result, const char* /*buffer*/) {
  return result;
}

// XSI form: returns 0 once the buffer holds the message, else an error (or -1 with errno).
[[maybe_unused]] const char* message_of(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

std::string system_message(int code) {
  char buffer[256] = {};
  const char* message = message_of(strerror_r(code, buffer, sizeof buffer), buffer);
  if (message == nullptr || *message == '\0') {
    return fmt::format("Unknown error {}", code);
  }
  return message;
}

}  // namespace

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", system_message(code), code);
}

std::string os_error_text(const std::error_code& error) {
  // Only these two categories carry errno values; any other code is not an operating-system
  // error number, so its own message is the whole text.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace zelvo::platform
