/*
 * Sends telemetry over HTTP with libcurl and formats the timestamps the services read. post()
 * builds a fresh easy handle for each call, after a one-time global libcurl setup, and attaches
 * the caller's headers. It streams the reply's header lines into an Answer through on_header,
 * throws the body away, and adds the status code once the transfer succeeds. rfc3339() is a
 * separate pure formatter.
 */
#include "telemetry/ingest_http.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <ctime>
#include <mutex>
#include <string_view>

#include "platform/handle.hpp"
#include "text/ascii.hpp"
#include "zelvo/product.hpp"

namespace zelvo::telemetry::ingest {

namespace {

using EasyHandle = platform::Handle<CURL, curl_easy_cleanup>;
using HeaderList = platform::Handle<curl_slist, curl_slist_free_all>;

// The static is initialised once even when threads race. A failed init is remembered and never
// retried, so every later post() fails the same way.
bool global_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// libcurl calls this once per header line, status lines included, with the line end still
// attached, which trim removes. Any return other than size * count aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* answer_pointer) {
  auto& answer = *static_cast<Answer*>(answer_pointer);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new head (after an interim one): only the last head's fields count.
    answer.retry_after.reset();
    answer.sentry_rate_limits.reset();
  } else if (starts_with_ignoring_case(line, "retry-after:")) {
    // 12 is the length of "retry-after:", so only the value is kept.
    answer.retry_after = std::string(text::trim(line.substr(12)));
  } else if (starts_with_ignoring_case(line, "x-sentry-rate-limits:")) {
    // 21 is the length of "x-sentry-rate-limits:".
    answer.sentry_rate_limits = std::string(text::trim(line.substr(21)));
  }
  return size * count;
}

// Accepting every byte lets the transfer run to the end without keeping the reply body.
std::size_t drop_body(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

}  // namespace

std::expected<Answer, std::string> post(const std::string& url, const std::vector<std::string>& headers,
                                        const std::string& body, std::chrono::milliseconds timeout) {
  if (!global_ready()) {
    return std::unexpected(std::string("libcurl could not be initialised"));
  }
  EasyHandle handle(curl_easy_init());
  if (!handle) {
    return std::unexpected(std::string("libcurl could not make a request"));
  }
  HeaderList list;
  for (const auto& header : headers) {
    // curl_slist_append returns the list's head. On failure it returns null and leaves the old
    // list whole, and `list` still owns that list and frees it.
    curl_slist* extended = curl_slist_append(list.get(), header.c_str());
    if (extended == nullptr) {
      return std::unexpected(std::string("out of memory for the request's headers"));
    }
    // `extended` already contains the old list, so ownership moves over without freeing it.
    static_cast<void>(list.release());
    list.reset(extended);
  }
  Answer answer;
  std::array<char, CURL_ERROR_SIZE> error{};
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this, libcurl may use signals for its timeouts, which cannot be shared between
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy this body, so `body` must outlive curl_easy_perform below, and it does
  // as a parameter.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  // libcurl copies string options, so the temporary may end with this statement.
  curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(product::user_agent).c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, drop_body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error.data());
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    return std::unexpected(std::string(error[0] != '\0' ? error.data() : curl_easy_strerror(code)));
  }
  // Any HTTP status, 4xx or 5xx included, is a successful answer here. The caller reads `status`.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
  // For example, 1234 ms gives second 1 and ".234". The fraction is millis % 1000.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis % 1000);
}

}  // namespace zelvo::telemetry::ingest
