#include "net/transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "net/content_length.hpp"
#include "text/ascii.hpp"

namespace zelvo::net::http {

namespace {

using text::equals_ignoring_case;
using text::trim;

constexpr long max_redirects = 10;

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (equals_ignoring_case(text.substr(at, word.size()), word)) {
      return true;
    }
  }
  return false;
}

// `digits` minus `amount` in decimal, for a `digits` of any length larger than `amount`.
std::string subtract(std::string_view digits, std::uint64_t amount) {
  std::string result(digits);
  int borrow = 0;
  for (auto at = result.size(); at-- > 0;) {
    int digit = result[at] - '0' - static_cast<int>(amount % 10) - borrow;
    amount /= 10;
    borrow = digit < 0 ? 1 : 0;
    result[at] = static_cast<char>('0' + digit + 10 * borrow);
  }
  const auto first = result.find_first_not_of('0');
  return first == std::string::npos ? "0" : result.substr(first);
}

// libcurl holds a Content-Length up to 2^63 - 1 and fails a body that ends before it; a larger one
// it ignores, reading such a body to the end of the connection. The announced length is checked
// here for those: the text of the bytes still missing, none when the body is whole.
std::optional<std::string> missing_beyond_curls_range(const Transfer& transfer) {
  const auto& head = transfer.head;
  // A chunked body is delimited by its chunks; 204 and 304 have no body whatever they announce.
  if (!head.content_length || transfer.chunked || head.status == 204 || head.status == 304) {
    return std::nullopt;
  }
  const auto length = read_content_length(*head.content_length);
  if (length.digits.empty()) {
    return std::nullopt;
  }
  // A length past 64 bits is more than any count of received bytes.
  if (!length.past_64_bits &&
      (length.value <= static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()) ||
       length.value <= transfer.body_received)) {
    return std::nullopt;
  }
  return subtract(length.digits, transfer.body_received);
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    transfer.read_header_line(std::string_view(data, length));
    // The head goes to its handler as soon as it is complete, so that a refusal stops the transfer
    // before any of the body is read.
    if (transfer.final_head_in() && !transfer.head_delivered && !transfer.deliver_head()) {
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  } catch (...) {
    transfer.exception = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

// libcurl calls this between its reads, and at least once a second while it waits for data.
int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    return transfer.flush() ? 0 : 1;
  } catch (...) {
    transfer.exception = std::current_exception();
    return 1;
  }
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    return transfer.deliver_body(std::span<const char>(data, length)) ? length : CURL_WRITEFUNC_ERROR;
  } catch (...) {
    transfer.exception = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

// Failures that happen while a body is being read rather than while the request is made.
bool is_body_failure(CURLcode code) {
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
  }
}

}  // namespace

void initialise_curl() {
  static std::once_flag once;
  // A throw leaves the flag unset, so the next call tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("libcurl could not be initialised");
    }
  });
}

bool Transfer::final_head_in() const {
  const bool followed = follows_redirects && head.status >= 300 && head.status < 400 && has_location;
  return head_complete && head.status >= 200 && !followed;
}

// Each response of a redirect chain (and each interim 1xx) starts with its status line; only the
// last one's head is kept.
void Transfer::read_header_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    head = ResponseHead{};
    head_complete = false;
    has_location = false;
    chunked = false;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      const auto code = trim(line.substr(space + 1));
      std::from_chars(code.data(), code.data() + code.size(), head.status);
    }
    return;
  }
  line = trim(line);
  if (line.empty()) {
    head_complete = head.status != 0;
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    return;
  }
  const auto name = trim(line.substr(0, colon));
  const auto value = trim(line.substr(colon + 1));
  if (equals_ignoring_case(name, "content-length")) {
    head.content_length = std::string(value);
  } else if (equals_ignoring_case(name, "content-type")) {
    head.content_type = std::string(value);
  } else if (equals_ignoring_case(name, "location")) {
    has_location = true;
  } else if (equals_ignoring_case(name, "transfer-encoding")) {
    chunked = contains_ignoring_case(value, "chunked");
  }
  head.fields.emplace_back(name, value);
}

bool Transfer::deliver_head() {
  head_delivered = true;
  handler_error = on_head(head);
  return !handler_error;
}

// libcurl hands the body over in pieces of at most 16 KiB, whatever its receive buffer. They are
// gathered up to `batch_size` bytes and passed on together, so that a handler that writes each
// chunk makes one system call per batch instead of one per piece; flush() passes on what is
// gathered whenever libcurl is between reads, so nothing waits for a batch to fill up.
bool Transfer::deliver_body(std::span<const char> piece) {
  if (!head_delivered && !deliver_head()) {
    return false;
  }
  body_received += piece.size();
  if (batch_size == 0) {
    return piece.empty() || pass_on(piece);
  }
  while (!piece.empty()) {
    if (pending.empty() && piece.size() >= batch_size) {
      if (!pass_on(piece.first(batch_size))) {
        return false;
      }
      piece = piece.subspan(batch_size);
      continue;
    }
    const auto take = std::min(batch_size - pending.size(), piece.size());
    pending.insert(pending.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    piece = piece.subspan(take);
    if (pending.size() == batch_size && !flush()) {
      return false;
    }
  }
  return true;
}

bool Transfer::flush() {
  if (pending.empty() || handler_error) {
    return !handler_error;
  }
  const bool passed = pass_on(pending);
  pending.clear();
  return passed;
}

bool Transfer::pass_on(std::span<const char> chunk) {
  handler_error = on_body(chunk);
  return !handler_error;
}

namespace {

// The options that every request is sent with, whatever its method.
void prepare_common(CURL* handle, const std::string& url, Transfer& transfer,
                    std::array<char, CURL_ERROR_SIZE>& error_buffer) {
  error_buffer[0] = '\0';
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(user_agent).c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &header_callback);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_callback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &progress_callback);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.request_headers.get());
}

}  // namespace

void prepare_request(CURL* handle, const std::string& url, Transfer& transfer, std::size_t receive_buffer,
                     const TimeLimits& limits, std::array<char, CURL_ERROR_SIZE>& error_buffer) {
  prepare_common(handle, url, transfer, error_buffer);
  // Zero turns each one off (the connect limit falls back to libcurl's 300 s).
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(receive_buffer));
  if (transfer.batch_size != 0) {
    transfer.pending.reserve(transfer.batch_size);
  }
}

void prepare_post(CURL* handle, const std::string& url, Transfer& transfer, const std::string& body,
                  std::chrono::milliseconds timeout, std::array<char, CURL_ERROR_SIZE>& error_buffer) {
  transfer.follows_redirects = false;
  prepare_common(handle, url, transfer, error_buffer);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl reads the body from the caller's memory, without a copy.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
}

void set_request_headers(Transfer& transfer, std::span<const std::string> headers) {
  HeaderList list;
  for (const auto& header : headers) {
    curl_slist* longer = curl_slist_append(list.get(), header.c_str());
    if (longer == nullptr) {
      throw std::bad_alloc();
    }
    (void)list.release();
    list.reset(longer);
  }
  transfer.request_headers = std::move(list);
}

void finish_callbacks(CURL* handle, Transfer& transfer) {
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
  // What arrived before the end, or before a failure, still goes to the handler: a body cut short
  // leaves every byte received in the caller's hands.
  if (!transfer.exception) {
    try {
      transfer.flush();
    } catch (...) {
      transfer.exception = std::current_exception();
    }
  }
}

std::expected<ResponseHead, std::string> conclude(Transfer& transfer, CURLcode code, const std::string& url,
                                                  const std::array<char, CURL_ERROR_SIZE>& error_buffer) {
  if (transfer.exception) {
    std::rethrow_exception(transfer.exception);
  }
  if (transfer.handler_error) {
    return std::unexpected(std::move(*transfer.handler_error));
  }
  if (code != CURLE_OK) {
    const auto buffered = trim(std::string_view(error_buffer.data()));
    const auto text = buffered.empty() ? std::string(curl_easy_strerror(code)) : std::string(buffered);
    if (transfer.head_delivered || (transfer.final_head_in() && is_body_failure(code))) {
      return std::unexpected(fmt::format("error reading a body from connection: {}", text));
    }
    return std::unexpected(fmt::format("error sending request for url ({}): {}", url, text));
  }
  if (const auto missing = missing_beyond_curls_range(transfer)) {
    return std::unexpected(fmt::format(
        "error reading a body from connection: transfer closed with {} bytes remaining to read", *missing));
  }
  // An empty body never reached the write callback.
  if (!transfer.head_delivered && !transfer.deliver_head()) {
    return std::unexpected(std::move(*transfer.handler_error));
  }
  return std::move(transfer.head);
}

}  // namespace zelvo::net::http
