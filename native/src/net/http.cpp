#include "net/http.hpp"

#include <simdjson.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/handle.hpp"

namespace zelvo::net::http {

namespace {

using EasyHandle = platform::Handle<CURL, curl_easy_cleanup>;

constexpr long max_redirects = 10;

void initialise_curl() {
  static std::once_flag once;
  // A throw leaves the flag unset, so the next session tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("libcurl could not be initialised");
    }
  });
}

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The state of one request, shared with libcurl's callbacks. Those callbacks never let an
// exception through: they keep it here and abort the transfer, and get() rethrows it.
struct Transfer {
  Transfer(const Session::HeadHandler& head_handler, const Session::BodyHandler& body_handler)
      : on_head(head_handler), on_body(body_handler) {}

  const Session::HeadHandler& on_head;
  const Session::BodyHandler& on_body;

  ResponseHead head;
  bool head_complete = false;  // the blank line closing the latest head has been read
  bool has_location = false;   // the latest head names a redirect target
  bool head_delivered = false;
  std::optional<std::string> handler_error;
  std::exception_ptr exception;

  // Whether the latest head is the one whose body is being read: libcurl follows a 3xx with a
  // Location itself, and 1xx heads are interim.
  bool final_head_in() const {
    const bool followed = head.status >= 300 && head.status < 400 && has_location;
    return head_complete && head.status >= 200 && !followed;
  }

  // Each response of a redirect chain (and each interim 1xx) starts with its status line; only
  // the last one's head is kept.
  void read_header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      head = ResponseHead{};
      head_complete = false;
      has_location = false;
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
    }
  }

  // Hands the head over once, before the first body chunk; false when the handler refused it.
  bool deliver_head() {
    head_delivered = true;
    handler_error = on_head(head);
    return !handler_error;
  }

  // libcurl hands the body over in pieces of at most 16 KiB, whatever its receive buffer. They are
  // gathered up to `batch_size` bytes and passed on together, so that a handler that writes each
  // chunk makes one system call per batch instead of one per piece; flush() passes on what is
  // gathered whenever libcurl is between reads, so nothing waits for a batch to fill up.
  bool deliver_body(std::span<const char> piece) {
    if (!head_delivered && !deliver_head()) {
      return false;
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

  bool flush() {
    if (pending.empty() || handler_error) {
      return !handler_error;
    }
    const bool passed = pass_on(pending);
    pending.clear();
    return passed;
  }

  bool pass_on(std::span<const char> chunk) {
    handler_error = on_body(chunk);
    return !handler_error;
  }

  std::size_t batch_size = 0;
  std::vector<char> pending;
};

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    transfer.read_header_line(std::string_view(data, length));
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

struct Session::Impl {
  EasyHandle handle;
  std::size_t receive_buffer;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  // Options are set again for every request, so nothing of a previous request's setup leaks
  // into the next one; the handle itself, with its connection cache, stays.
  void prepare(const std::string& url, Transfer& transfer) {
    CURL* h = handle.get();
    error_buffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(user_agent).c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(receive_buffer));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_callback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_callback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress_callback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    transfer.batch_size = receive_buffer;
    transfer.pending.reserve(receive_buffer);
  }

  std::string error_text(CURLcode code) const {
    const auto buffered = trim(std::string_view(error_buffer.data()));
    return buffered.empty() ? std::string(curl_easy_strerror(code)) : std::string(buffered);
  }
};

Session::Session(std::size_t receive_buffer) : impl_(std::make_unique<Impl>()) {
  initialise_curl();
  impl_->handle.reset(curl_easy_init());
  if (!impl_->handle) {
    throw std::runtime_error("libcurl could not create a handle");
  }
  // libcurl's own bounds for its receive buffer.
  impl_->receive_buffer = std::clamp<std::size_t>(receive_buffer, 1024, CURL_MAX_READ_SIZE);
}

Session::~Session() = default;

std::expected<ResponseHead, std::string> Session::get(const std::string& url, const HeadHandler& on_head,
                                                      const BodyHandler& on_body) {
  Transfer transfer{on_head, on_body};
  impl_->prepare(url, transfer);
  const CURLcode code = curl_easy_perform(impl_->handle.get());
  curl_easy_setopt(impl_->handle.get(), CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(impl_->handle.get(), CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(impl_->handle.get(), CURLOPT_XFERINFODATA, nullptr);
  // What arrived before the end, or before a failure, still goes to the handler: a body cut short
  // leaves every byte received in the caller's hands.
  if (!transfer.exception) {
    transfer.flush();
  }

  if (transfer.exception) {
    std::rethrow_exception(transfer.exception);
  }
  if (transfer.handler_error) {
    return std::unexpected(std::move(*transfer.handler_error));
  }
  if (code != CURLE_OK) {
    const auto text = impl_->error_text(code);
    if (transfer.head_delivered || (transfer.final_head_in() && is_body_failure(code))) {
      return std::unexpected(fmt::format("error reading a body from connection: {}", text));
    }
    return std::unexpected(fmt::format("error sending request for url ({}): {}", url, text));
  }
  // An empty body never reached the write callback.
  if (!transfer.head_delivered && !transfer.deliver_head()) {
    return std::unexpected(std::move(*transfer.handler_error));
  }
  return std::move(transfer.head);
}

// ---- Text decoding ----

namespace {

enum class Charset { utf8, utf16le, utf16be, windows1252 };

constexpr std::string_view replacement = "\xEF\xBF\xBD";

void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence starting at `at`, or 0 when it is malformed;
// `consumed` is then the length of its maximal subpart (at least 1), which becomes one U+FFFD.
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::size_t& consumed) {
  const auto lead = static_cast<unsigned char>(text[at]);
  consumed = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    lower = lead == 0xE0 ? 0xA0 : 0x80;  // no overlongs
    upper = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    lower = lead == 0xF0 ? 0x90 : 0x80;  // no overlongs
    upper = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    if (at + i >= text.size()) {
      return 0;
    }
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (byte < lower || byte > upper) {
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
    consumed = i + 1;
  }
  return needed + 1;
}

std::string decode_utf8(std::string_view text) {
  // Nearly every body is valid UTF-8: check it at SIMD speed before walking it sequence by sequence.
  if (simdjson::validate_utf8(text.data(), text.size())) {
    return std::string(text);
  }
  std::size_t at = 0;
  std::size_t consumed = 0;
  while (at < text.size()) {
    const auto length = utf8_sequence(text, at, consumed);
    if (length == 0) {
      break;
    }
    at += length;
  }
  std::string out(text.substr(0, at));
  if (at == text.size()) {
    return out;
  }
  out.reserve(text.size() + 16);
  while (at < text.size()) {
    const auto length = utf8_sequence(text, at, consumed);
    if (length == 0) {
      out += replacement;
      at += consumed;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string decode_utf16(std::string_view text, bool little_endian) {
  const auto unit_at = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(text[i]);
    const auto second = static_cast<unsigned char>(text[i + 1]);
    return static_cast<char16_t>(little_endian ? first | (second << 8) : (first << 8) | second);
  };
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  std::size_t at = 0;
  while (at + 1 < text.size()) {
    const char16_t unit = unit_at(at);
    at += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (at + 1 < text.size()) {
        const char16_t next = unit_at(at);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          at += 2;
          append_code_point(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{next} - 0xDC00));
          continue;
        }
      }
      out += replacement;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += replacement;
    } else {
      append_code_point(out, unit);
    }
  }
  if (at < text.size()) {
    out += replacement;
  }
  return out;
}

// windows-1252 for 0x80..0x9F; the five bytes it leaves undefined map to the C1 controls.
constexpr std::array<char16_t, 32> windows1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_windows1252(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte <= 0x9F) {
      append_code_point(out, windows1252_high[byte - 0x80]);
    } else {
      append_code_point(out, byte);
    }
  }
  return out;
}

std::optional<Charset> charset_by_label(std::string_view label) {
  std::string lower(label);
  std::ranges::transform(lower, lower.begin(), ascii_lower);
  if (lower == "utf-8" || lower == "utf8" || lower == "unicode-1-1-utf-8") {
    return Charset::utf8;
  }
  if (lower == "utf-16le" || lower == "utf-16") {
    return Charset::utf16le;
  }
  if (lower == "utf-16be") {
    return Charset::utf16be;
  }
  // Browsers read all of these as windows-1252, a superset of the other two.
  static constexpr std::array<std::string_view, 10> western = {
      "iso-8859-1", "iso8859-1", "iso_8859-1",   "latin1", "l1",
      "us-ascii",   "ascii",     "windows-1252", "cp1252", "x-cp1252"};
  if (std::ranges::find(western, lower) != western.end()) {
    return Charset::windows1252;
  }
  return std::nullopt;
}

// The charset parameter of a media type such as `text/plain; charset="UTF-16LE"`.
std::optional<Charset> charset_of(std::string_view content_type) {
  auto rest = content_type;
  for (auto semicolon = rest.find(';'); semicolon != std::string_view::npos; semicolon = rest.find(';')) {
    rest.remove_prefix(semicolon + 1);
    const auto parameter = rest.substr(0, rest.find(';'));
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos ||
        !equals_ignoring_case(trim(parameter.substr(0, equals)), "charset")) {
      continue;
    }
    auto value = trim(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = trim(value.substr(1, value.size() - 2));
    }
    return charset_by_label(value);
  }
  return std::nullopt;
}

}  // namespace

std::string decode_text(std::string_view body, std::string_view content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) {
    return decode_utf8(body.substr(3));
  }
  if (body.starts_with("\xFF\xFE")) {
    return decode_utf16(body.substr(2), true);
  }
  if (body.starts_with("\xFE\xFF")) {
    return decode_utf16(body.substr(2), false);
  }
  switch (charset_of(content_type).value_or(Charset::utf8)) {
    case Charset::utf16le: return decode_utf16(body, true);
    case Charset::utf16be: return decode_utf16(body, false);
    case Charset::windows1252: return decode_windows1252(body);
    case Charset::utf8: break;
  }
  return decode_utf8(body);
}

asio::awaitable<std::expected<std::string, std::string>> get_text(Runtime& runtime, std::string url) {
  co_return co_await runtime.blocking([&url]() -> std::expected<std::string, std::string> {
    Session session;
    std::string body;
    auto head = session.get(
        url, [](const ResponseHead&) -> std::optional<std::string> { return std::nullopt; },
        [&body](std::span<const char> chunk) -> std::optional<std::string> {
          body.append(chunk.data(), chunk.size());
          return std::nullopt;
        });
    if (!head) {
      return std::unexpected(std::move(head.error()));
    }
    return decode_text(body, head->content_type);
  });
}

}  // namespace zelvo::net::http
