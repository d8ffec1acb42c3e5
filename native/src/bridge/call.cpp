/*
 * Answers calls from the page at most once. Reply::failure wraps an error text as a JSON string,
 * and respond() uses an atomic flag so that only the first reply reaches the Page.
 */
#include "bridge/call.hpp"

#include "records/quoted.hpp"

namespace zelvo::bridge {

Reply Reply::failure(std::string_view text) {
  return Reply{false, records::json_quoted(text)};
}

Call::Call(std::string name, CallArguments arguments, std::shared_ptr<Page> page, CallbackId success,
           CallbackId error)
    : name_(std::move(name)),
      arguments_(std::move(arguments)),
      page_(std::move(page)),
      success_(success),
      error_(error) {}

// exchange(true) marks the source as answered, so it can no longer reply. The new call takes the
// source's earlier answered state.
Call::Call(Call&& other) noexcept
    : name_(std::move(other.name_)),
      arguments_(std::move(other.arguments_)),
      page_(std::move(other.page_)),
      success_(other.success_),
      error_(other.error_),
      answered_(other.answered_.exchange(true)) {}

void Call::respond(const Reply& reply) {
  // exchange sets the flag and returns the old value, so among concurrent respond() calls only one
  // sees false. A call without a page is still marked answered.
  if (answered_.exchange(true) || !page_) {
    return;
  }
  page_->respond(reply, success_, error_);
}

}  // namespace zelvo::bridge
