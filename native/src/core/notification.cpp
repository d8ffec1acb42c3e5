#include "core/notification.hpp"

#include <chrono>
#include <utility>

#include "platform/notifications.hpp"
#include "zelvo/product.hpp"

namespace zelvo::core {

namespace {

constexpr const char* icon_name = "firefox";

platform::NotificationTimeout timeout_for(std::int32_t duration) {
  if (duration < 0) {
    return platform::DesktopDefaultTimeout{};
  }
  if (duration == 0) {
    return platform::NeverExpires{};
  }
  return std::chrono::milliseconds(duration);
}

}  // namespace

void show_notification(std::string title, std::string text, std::int32_t duration) noexcept {
  try {
    const platform::NotificationRequest request{std::move(title), std::move(text), icon_name,
                                                std::string(product::name), timeout_for(duration)};
    (void)platform::show_notification(request);
  } catch (...) {  // NOLINT(bugprone-empty-catch): dropped on purpose, as said below
    // A request that cannot even be built (out of memory) is dropped like one the desktop cannot
    // show: there is no one to tell.
  }
}

}  // namespace zelvo::core
