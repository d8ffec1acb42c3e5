/*
 * Blocking HTTP through libcurl easy handles, and decoding of text bodies. Session reuses one
 * handle across GETs, while post() makes a handle per call; both build a Transfer, run
 * prepare_request or prepare_post, perform, then finish_callbacks and conclude. get_text() instead
 * goes through the runtime's AsyncClient, holds the body to the limit for its kind, and decodes it
 * by byte-order mark, then by the Content-Type charset, else as UTF-8.
 */
#include "net/http.hpp"

#include <simdjson.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include "net/async_client.hpp"
#include "net/content_length.hpp"
#include "net/text_body.hpp"
#include "net/transfer.hpp"
#include "text/ascii.hpp"

namespace zelvo::net::http {

using text::equals_ignoring_case;
using text::trim;

struct Session::Impl {
  EasyHandle handle;
  // Clamped once in the constructor; get() uses it both as libcurl's buffer size and as the
  // Transfer's batch size.
  std::size_t receive_buffer = 0;
  TimeLimits limits;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
};

Session::Session(std::size_t receive_buffer) : Session(TimeLimits{}, receive_buffer) {}

Session::Session(const TimeLimits& limits, std::size_t receive_buffer) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  initialise_curl();
  impl_->handle.reset(curl_easy_init());
  if (!impl_->handle) {
    throw std::runtime_error("libcurl could not create a handle");
  }
  // libcurl's own bounds for its receive buffer.
  impl_->receive_buffer = std::clamp<std::size_t>(receive_buffer, 1024, CURL_MAX_READ_SIZE);
}

Session::~Session() = default;

std::optional<std::string> ResponseHead::field(std::string_view name) const {
  // Searches from the back, so a field sent more than once answers its last value; names compare
  // ignoring ASCII case.
  const auto found = std::ranges::find_if(fields.rbegin(), fields.rend(), [&](const auto& entry) {
    return equals_ignoring_case(entry.first, name);
  });
  if (found == fields.rend()) {
    return std::nullopt;
  }
  return found->second;
}

std::expected<ResponseHead, std::string> Session::get(const std::string& url, const HeadHandler& on_head,
                                                      const BodyHandler& on_body,
                                                      std::span<const std::string> headers) {
  Transfer transfer{on_head, on_body};
  // Unlike the async client, which leaves the batch size at 0, a session batches body pieces up to
  // its receive buffer.
  transfer.batch_size = impl_->receive_buffer;
  set_request_headers(transfer, headers);
  // The handle, with its connection cache, stays from one request to the next; its options are
  // set anew for each.
  prepare_request(impl_->handle.get(), url, transfer, impl_->receive_buffer, impl_->limits,
                  impl_->error_buffer);
  // Blocks the calling thread until the transfer ends; finish_callbacks() runs before conclude()
  // reads the transfer, as in the async client.
  const CURLcode code = curl_easy_perform(impl_->handle.get());
  finish_callbacks(impl_->handle.get(), transfer);
  return conclude(transfer, code, url, impl_->error_buffer);
}

std::expected<ResponseHead, std::string> post(const std::string& url, std::span<const std::string> headers,
                                              const std::string& body, std::chrono::milliseconds timeout) {
  // Every std::exception, including one from a handler, is answered as its what() text instead of
  // propagating.
  try {
    initialise_curl();
    EasyHandle handle(curl_easy_init());
    if (!handle) {
      return std::unexpected(std::string("libcurl could not create a handle"));
    }
    // Accepts every head and discards the body: only the response head is answered.
    const Session::HeadHandler keep_head = [](const ResponseHead&) -> std::optional<std::string> {
      return std::nullopt;
    };
    const Session::BodyHandler drop_body = [](std::span<const char>) -> std::optional<std::string> {
      return std::nullopt;
    };
    Transfer transfer{keep_head, drop_body};
    set_request_headers(transfer, headers);
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    prepare_post(handle.get(), url, transfer, body, timeout, error_buffer);
    const CURLcode code = curl_easy_perform(handle.get());
    finish_callbacks(handle.get(), transfer);
    return conclude(transfer, code, url, error_buffer);
  } catch (const std::exception& exception) {
    return std::unexpected(std::string(exception.what()));
  }
}

// ---- Text decoding ----

namespace {

enum class Charset { utf8, utf16le, utf16be, windows1252 };

// Appended once for each malformed UTF-8 subpart, unpaired UTF-16 surrogate or odd trailing byte.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Encodes `cp` in 1 to 4 bytes by its range, e.g. U+00E9 as 0xC3 0xA9. Callers pass only
// non-surrogate code points up to U+10FFFF, so no check is made here.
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
  // Continuation bytes, 0xC0, 0xC1 and 0xF5 and above fall to the final branch: malformed,
  // consumed 1.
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
  // Only the first continuation byte has the narrowed bounds. `consumed` grows with each accepted
  // byte, so 0xE2 0x82 0x41 returns 0 with consumed 2, and 0x41 is read next as its own character.
  // A sequence cut off by the end of the text is malformed too.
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
  // The longest well-formed prefix is found first, so it is copied in one piece before the slower
  // repair loop starts.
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
  // Each malformed subpart of at least one byte becomes three bytes, hence the extra room beyond
  // the input's size.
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

// Reads 16-bit units in the given byte order. A high surrogate directly followed by a low one
// forms one code point; any other surrogate becomes one replacement, and the unit after an
// unpaired high surrogate is read again on its own.
std::string decode_utf16(std::string_view text, bool little_endian) {
  const auto unit_at = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(text[i]);
    const auto second = static_cast<unsigned char>(text[i + 1]);
    return static_cast<char16_t>(little_endian ? first | (second << 8) : (first << 8) | second);
  };
  std::string out;
  // Each 2-byte unit yields at most 3 bytes of UTF-8, and a 4-byte pair yields 4, so 1.5 times the
  // input always suffices.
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
          // For 0xD83D 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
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
  // An odd trailing byte cannot form a unit and becomes one replacement.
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
      // Bytes outside 0x80..0x9F keep their own value as the code point, as in ISO-8859-1.
      append_code_point(out, byte);
    }
  }
  return out;
}

// Matches the whole label after ASCII lowering, with no trimming (charset_of() trims). Bare
// "utf-16" is read as little-endian; an unknown label answers nothing, which decode_text() reads
// as UTF-8.
std::optional<Charset> charset_by_label(std::string_view label) {
  const std::string lower = text::ascii_lower(label);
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
  // Each ';' starts a parameter that runs to the next one. The first charset parameter decides,
  // even when its label is unknown; later ones are never looked at.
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

// A byte-order mark overrides the Content-Type charset and is stripped from the text.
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

namespace {

// decode_text() of a body that is given up: UTF-8 keeps its buffer, so a body near its ceiling is
// never held twice.
std::string decode_owned(std::string body, std::string_view content_type) {
  // Only a valid UTF-8 body, with or without its mark, is answered in its own buffer, the mark
  // erased in place. Every other body falls back to decode_text(), which builds a new string.
  std::size_t mark = 0;
  if (body.starts_with("\xEF\xBB\xBF")) {
    mark = 3;
  } else if (body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF") ||
             charset_of(content_type).value_or(Charset::utf8) != Charset::utf8) {
    return decode_text(body, content_type);
  }
  if (!simdjson::validate_utf8(body.data() + mark, body.size() - mark)) {
    return decode_text(body, content_type);
  }
  body.erase(0, mark);
  return body;
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> get_text(Runtime& runtime, std::string url,
                                                                  TextKind kind) {
  // Only the kind is set; the other request fields keep their defaults, so this overload answers
  // just the decoded text.
  TextRequest text_request;
  text_request.kind = kind;
  // Built before it is awaited: g++ 12 destroys some temporaries of a co_await expression twice.
  auto request = get_text(runtime, std::move(url), std::move(text_request));
  auto response = co_await std::move(request);
  if (!response) {
    co_return std::unexpected(std::move(response.error()));
  }
  co_return std::move(response->text);
}

asio::awaitable<std::expected<TextResponse, std::string>> get_text(Runtime& runtime, std::string url,
                                                                   TextRequest request) {
  const auto& limits = runtime.http_limits();
  // Manifests have their own limits; every other kind uses the document limits.
  const auto& kind = request.kind == TextKind::manifest ? limits.manifest : limits.document;
  const std::uint64_t limit = kind.max_body_bytes;
  // For a limit of 1000 and no name, this reads "the response from <url> is larger than 1000
  // bytes".
  const auto refusal = [name = request.name.empty() ? fmt::format("the response from {}", url) : request.name,
                        limit] { return fmt::format("{} is larger than {} bytes", name, limit); };
  // Written on the client's network thread until the request completes, read here after.
  auto body = std::make_shared<TextBody>(limit);
  const bool keep = request.keep_text;
  Session::HeadHandler on_head = [body, refusal, limit, keep, check = std::move(request.check_head)](
                                     const ResponseHead& head) -> std::optional<std::string> {
    // The caller's check runs first, so its error wins over the length refusal.
    if (check) {
      if (auto error = check(head)) {
        return error;
      }
    }
    // A length announced past the limit is refused before any of the body is read.
    if (head.content_length) {
      const auto length = read_content_length(*head.content_length);
      if (length.exceeds(limit)) {
        return refusal();
      }
      // A chunked body is delimited by its chunks, whatever length the head gives.
      if (keep && !head.field("transfer-encoding")) {
        body->expect(length.value);
      }
    }
    return std::nullopt;
  };
  // A kept body is refused when TextBody::append() answers false; otherwise only the running count
  // is checked. With a limit of 1000, chunks of 600 then 500 are refused at the second, since 1100
  // passes 1000.
  Session::BodyHandler on_body = [body, refusal, limit, keep, received = std::uint64_t{0}](
                                     std::span<const char> chunk) mutable -> std::optional<std::string> {
    received += chunk.size();
    if (keep ? !body->append(chunk) : received > limit) {
      return refusal();
    }
    return std::nullopt;
  };
  std::vector<std::string> headers;
  // Accept is sent only when the request names one; the client adds no other header here.
  if (!request.accept.empty()) {
    headers.push_back("Accept: " + request.accept);
  }
  // Built before it is awaited: g++ 12 destroys some temporaries of a co_await expression twice.
  auto started = runtime.http_client().get(url, std::move(on_head), std::move(on_body), std::move(headers),
                                           limits.time_limits(kind.timeout));
  auto head = co_await std::move(started);
  if (!head) {
    co_return std::unexpected(std::move(head.error()));
  }
  // The body is taken only after the request completed, so the network thread no longer writes it;
  // its charset comes from the head's Content-Type.
  co_return TextResponse{head->status, decode_owned(std::move(*body).take(), head->content_type)};
}

}  // namespace zelvo::net::http
