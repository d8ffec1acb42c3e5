#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "net/http.hpp"

namespace zelvo::net::http {

// HTTP requests that wait without holding a thread: libcurl's multi interface driven by an asio
// event loop on one thread of the client's own, the network thread. Sockets are watched for
// readiness and libcurl's timeouts kept on a timer there; a request under way costs its socket and
// its state, nothing more, so any number of hung servers delay no other request.
//
// Every libcurl call and every libcurl callback happens on the network thread (in the destructor
// once that thread has stopped), which is why none of them needs a lock or a strand. A thread of its own
// rather than a strand on the runtime's workers also keeps network events moving while every worker is busy.
class AsyncClient {
 public:
  AsyncClient();
  // Ends every request under way at once, whatever its server does: its connection is closed and
  // its awaiting task is never resumed (the task's frames are destroyed through its executor).
  ~AsyncClient();
  AsyncClient(const AsyncClient&) = delete;
  AsyncClient& operator=(const AsyncClient&) = delete;

  // Sends GET `url` as Session::get() does (same options, headers, handlers and errors) and resumes the
  // awaiting task on its own executor with the result. Any thread may call it. The handlers run on the
  // network thread, one call at a time, and must not block; an exception they throw is rethrown in the
  // awaiting task. The request is sent with `limits`; with none set, it ends with its transfer or
  // with the client.
  asio::awaitable<std::expected<ResponseHead, std::string>> get(std::string url, Session::HeadHandler on_head,
                                                                Session::BodyHandler on_body,
                                                                std::vector<std::string> headers = {},
                                                                TimeLimits limits = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::net::http
