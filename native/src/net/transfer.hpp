#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "net/runtime.hpp"
#include "platform/handle.hpp"

// What every HTTP client of the net library shares: one request's state as libcurl's callbacks see
// it, the options every request is sent with, and how a finished transfer becomes a result.
// Internal to the net library.
namespace zelvo::net::http {

using EasyHandle = platform::Handle<CURL, curl_easy_cleanup>;
using HeaderList = platform::Handle<curl_slist, curl_slist_free_all>;

// libcurl's global set-up, done once per process before the first handle; throws when it fails
// (a later call tries again).
void initialise_curl();

// The state of one request, shared with libcurl's callbacks. Those callbacks never let an
// exception through: they keep it here and abort the transfer, and conclude() rethrows it.
struct Transfer {
  Transfer(const Session::HeadHandler& head_handler, const Session::BodyHandler& body_handler)
      : on_head(head_handler), on_body(body_handler) {}

  const Session::HeadHandler& on_head;
  const Session::BodyHandler& on_body;

  // Header lines ("Name: value") sent with the request besides the ones every request carries;
  // libcurl reads the list for as long as the transfer runs.
  HeaderList request_headers;

  ResponseHead head;
  bool head_complete = false;     // the blank line closing the latest head has been read
  bool has_location = false;      // the latest head names a redirect target
  bool follows_redirects = true;  // libcurl follows a 3xx with a Location (GET), or hands it over (POST)
  bool chunked = false;           // the latest head announces a chunked body: its length is not used
  bool head_delivered = false;
  std::uint64_t body_received = 0;  // bytes of the final response's body handed over by libcurl
  std::optional<std::string> handler_error;
  std::exception_ptr exception;

  // Chunks of at most this size are gathered before they go to the body handler; 0 passes each
  // piece on as libcurl hands it over.
  std::size_t batch_size = 0;
  std::vector<char> pending;

  // Whether the latest head is the one whose body is being read: libcurl follows a 3xx with a
  // Location itself, and 1xx heads are interim.
  bool final_head_in() const;
  void read_header_line(std::string_view line);
  // Hands the head over once; false when the handler refused it.
  bool deliver_head();
  bool deliver_body(std::span<const char> piece);
  // Passes on what is gathered; false when the handler refused it.
  bool flush();

 private:
  bool pass_on(std::span<const char> chunk);
};

// Sets every option of a GET of `url` on `handle` (user agent, redirects, TLS verification, the
// callbacks bound to `transfer`, the transfer's request headers, `limits`), so nothing of a
// previous request's setup leaks into this one. A request that passes one of `limits` fails
// with libcurl's timeout, as a request that could not be sent ("error sending request ...") or,
// once its head is in, as a body that could not be read ("error reading a body ...").
// `error_buffer` receives libcurl's message and must live as long as the transfer.
void prepare_request(CURL* handle, const std::string& url, Transfer& transfer, std::size_t receive_buffer,
                     const TimeLimits& limits, std::array<char, CURL_ERROR_SIZE>& error_buffer);

// Sets every option of a POST of `body` to `url` on a fresh `handle`: the user agent, TLS
// verification and callbacks of every request, no redirect followed, and `timeout` for the whole
// transfer. `body` is read from where it is, so it must live as long as the transfer.
void prepare_post(CURL* handle, const std::string& url, Transfer& transfer, const std::string& body,
                  std::chrono::milliseconds timeout, std::array<char, CURL_ERROR_SIZE>& error_buffer);

// The header lines as a libcurl list, kept in `transfer`; throws when libcurl cannot allocate it.
void set_request_headers(Transfer& transfer, std::span<const std::string> headers);

// Unbinds `transfer` from `handle`'s callbacks and passes on what the transfer gathered.
void finish_callbacks(CURL* handle, Transfer& transfer);

// The result of a finished transfer whose libcurl code is `code`: the final head, or the error
// text that Session::get() documents. Rethrows an exception that a handler threw.
std::expected<ResponseHead, std::string> conclude(Transfer& transfer, CURLcode code, const std::string& url,
                                                  const std::array<char, CURL_ERROR_SIZE>& error_buffer);

}  // namespace zelvo::net::http
