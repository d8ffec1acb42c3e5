#pragma once

#include <cstdint>
#include <string>

namespace zelvo::core {

// Shows a desktop notification from the launcher: `title` as the headline and `text` below it,
// sent as "ZELVO Launcher" with the "firefox" icon. `duration`: below 0 the desktop's default
// time, 0 until the user closes it, above 0 that many milliseconds. Whether it was shown is not
// reported or logged: a desktop without a notification service simply shows nothing. Blocks until
// the notification service answers; never throws.
void show_notification(std::string title, std::string text, std::int32_t duration) noexcept;

}  // namespace zelvo::core
