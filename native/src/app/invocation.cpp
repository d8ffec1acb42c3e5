/*
 * Builds failure replies and answers an invocation at most once, with an atomic flag guarding
 * against racing threads and moves.
 */
#include "app/invocation.hpp"

#include "records/quoted.hpp"

namespace zelvo::app {

Reply Reply::failure(std::string_view text) {
  return Reply{false, records::json_quoted(text)};
}

Invocation::Invocation(std::string name, std::string arguments, std::shared_ptr<Window> window,
                       CallbackId success, CallbackId error)
    : name_(std::move(name)),
      arguments_(std::move(arguments)),
      window_(std::move(window)),
      success_(success),
      error_(error) {}

Invocation::Invocation(Invocation&& other) noexcept
    : name_(std::move(other.name_)),
      arguments_(std::move(other.arguments_)),
      window_(std::move(other.window_)),
      success_(other.success_),
      error_(other.error_),
      answered_(other.answered_.exchange(true)) {}

void Invocation::respond(const Reply& reply) {
  // The flag is tested and set in one step, so only one of two racing replies is delivered; a
  // reply with no window is dropped but still counts.
  if (answered_.exchange(true) || !window_) {
    return;
  }
  window_->respond(reply, success_, error_);
}

}  // namespace zelvo::app
