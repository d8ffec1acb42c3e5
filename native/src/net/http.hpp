#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/runtime.hpp"
#include "zelvo/product.hpp"

// HTTP on libcurl: TLS verified, every request with the user agent product::user_agent
// ("zelvo/<version>") and no retry. A GET follows redirects and has the time limits its caller
// gives it (TimeLimits: a connect limit, a low-speed floor, an overall limit); a POST follows none
// and is given an overall limit. Text bodies have a size limit and text requests a time limit by
// kind (Runtime's HttpLimits).
namespace zelvo::net::http {

inline constexpr std::string_view user_agent = product::user_agent;

// The head of a response, as far as the launcher reads it.
struct ResponseHead {
  long status = 0;
  std::optional<std::string> content_length;  // the header's text, when the response has one
  std::string content_type;                   // empty when the response has none
  // Every header field in the order received, name and value without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> fields{};

  // The value of the last field named `name` (compared ignoring case); none when there is none.
  std::optional<std::string> field(std::string_view name) const;
};

// A blocking client that streams response bodies. Requests made through one session reuse its
// connection when the server allows. Not thread-safe: one session belongs to one task.
class Session {
 public:
  // Returning an error text from a handler aborts the transfer with that text as its error.
  using HeadHandler = std::function<std::optional<std::string>(const ResponseHead& head)>;
  using BodyHandler = std::function<std::optional<std::string>(std::span<const char> chunk)>;

  static constexpr std::size_t default_receive_buffer = 512 * 1024;

  // `receive_buffer` is the size of the chunks that libcurl reads and hands to the body handler.
  // Every request of the session is sent with `limits`.
  explicit Session(std::size_t receive_buffer = default_receive_buffer);
  explicit Session(const TimeLimits& limits, std::size_t receive_buffer = default_receive_buffer);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sends GET `url` with the extra `headers` ("Name: value" lines, such as "Accept: text/plain"),
  // calls `on_head` as soon as the final response head is in (before any of its body is read),
  // then `on_body` for each chunk of the body in order. The status is not examined here. The
  // error is a transport failure ("error sending request for url (<url>): ..."), a body that could
  // not be read or ended before its announced length, however large that length ("error reading a
  // body from connection: ..."), or a handler's text.
  std::expected<ResponseHead, std::string> get(const std::string& url, const HeadHandler& on_head,
                                               const BodyHandler& on_body,
                                               std::span<const std::string> headers = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// POSTs `body` to `url` with the extra `headers` ("Name: value" lines, such as the body's
// Content-Type), with the user agent and TLS verification of every request, no redirect followed,
// giving up after `timeout` in all. The response's body is read and dropped; its head comes back
// whatever its status. Each call has a connection of its own and any thread may make one. The
// error is Session::get()'s for a request that got no whole answer, or the reason libcurl could
// not make one; nothing is thrown.
std::expected<ResponseHead, std::string> post(const std::string& url, std::span<const std::string> headers,
                                              const std::string& body, std::chrono::milliseconds timeout);

// The body as text: a leading byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides the character
// set and is removed; otherwise the content type's charset is used (UTF-8, UTF-16LE/BE,
// ISO-8859-1, windows-1252, US-ASCII), UTF-8 when none is named or it is not recognised.
// Malformed sequences become U+FFFD.
std::string decode_text(std::string_view body, std::string_view content_type);

// The kinds of text the launcher fetches, each with its limits in HttpLimits.
enum class TextKind {
  manifest,  // files.json
  document,  // the statistics, the update document
};

// GET `url` through the runtime's HTTP client, the status not examined, the body decoded by
// decode_text(). The request holds no thread while it waits: the awaiting task resumes on its
// executor when the transfer ends. It is sent with the runtime's connect limit and low-speed
// floor, and the overall limit of its `kind`. A body longer than its kind's max_body_bytes, or a
// Content-Length announcing one, fails with "the response from <url> is larger than <N> bytes" and
// stops the transfer without reading further; the body's memory stays about that ceiling
// (TextBody). Otherwise the errors are Session::get()'s.
asio::awaitable<std::expected<std::string, std::string>> get_text(Runtime& runtime, std::string url,
                                                                  TextKind kind = TextKind::manifest);

// What a caller of get_text() may add to its request.
struct TextRequest {
  TextKind kind = TextKind::manifest;
  std::string accept;  // the Accept header's value; empty sends libcurl's own
  // Runs on the final head as soon as it is in, before the length is checked and before any of the
  // body is read; an error text ends the request with that text.
  Session::HeadHandler check_head;
  // What the refusal of a body past the limit calls it: "<name> is larger than <N> bytes"; empty
  // names it "the response from <url>".
  std::string name;
  // False when only the request's outcome matters: the body is read to its end and held to the
  // same limit, but let go as it arrives, so that it takes no memory; the text answered is empty.
  bool keep_text = true;
};

// The decoded body of a response and its status.
struct TextResponse {
  long status = 0;
  std::string text;
};

// get_text() with what `request` adds, answering the status with the text.
asio::awaitable<std::expected<TextResponse, std::string>> get_text(Runtime& runtime, std::string url,
                                                                   TextRequest request);

}  // namespace zelvo::net::http
