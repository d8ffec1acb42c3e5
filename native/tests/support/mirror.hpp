#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelvo::test {

// One request as a test server saw it.
struct Request {
  std::string method;
  std::string path;        // the request target as sent, query included
  std::string user_agent;  // empty when the request had none

  bool operator==(const Request&) const = default;
};

// A well-behaved HTTP mirror on 127.0.0.1 at a free port, serving bodies set by the test.
// Paths it does not serve answer 404 with an HTML body. Listens from construction to destruction;
// connections are kept alive, and closed after a second idle (destruction waits for that when a
// client still holds one).
class Mirror {
 public:
  Mirror();
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string base_url() const;

  // Serves `body` at `path` (without query), replacing what was served there.
  void serve(std::string path, std::string body, std::string content_type = "application/json",
             int status = 200);
  void remove(const std::string& path);

  // Every request received so far, in order of arrival.
  std::vector<Request> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a FaultServer does with a scripted response.
struct FaultAction {
  std::chrono::milliseconds first_byte_delay{0};  // waited before the first byte is written
  std::optional<std::size_t> body_bytes_sent;     // when set, only this much of the body, then close
  bool keep_alive = false;                        // otherwise the connection closes after the response
  // After what is sent, the connection stays open and silent until the server goes.
  bool stall = false;
  // When not 0, the body goes out in pieces of this size with `chunk_delay` between two of them.
  std::size_t chunk_bytes = 0;
  std::chrono::milliseconds chunk_delay{0};

  // Sends the whole response, then closes the connection.
  static FaultAction close() { return {}; }
  // Sends the whole response and waits for the next request on the same connection.
  static FaultAction keep_open() {
    FaultAction action;
    action.keep_alive = true;
    return action;
  }
  // Sends the head and the first `body_bytes` of the body, then closes the connection.
  static FaultAction drop_mid_body(std::size_t body_bytes) {
    FaultAction action;
    action.body_bytes_sent = body_bytes;
    return action;
  }
  // Waits `delay` before the first byte, then sends the whole response and closes.
  static FaultAction slow_first_byte(std::chrono::milliseconds delay) {
    FaultAction action;
    action.first_byte_delay = delay;
    return action;
  }
  // Sends the head and the first `body_bytes` of the body, then neither sends nor closes until
  // the server goes: a peer that hangs mid-body.
  static FaultAction stall_after(std::size_t body_bytes) {
    FaultAction action;
    action.body_bytes_sent = body_bytes;
    action.stall = true;
    return action;
  }
  // Sends the head with the first `chunk_bytes` of the body, then each further `chunk_bytes`
  // after `delay`, then closes: a slow link.
  static FaultAction paced(std::size_t chunk_bytes, std::chrono::milliseconds delay) {
    FaultAction action;
    action.chunk_bytes = chunk_bytes;
    action.chunk_delay = delay;
    return action;
  }
};

// "HTTP/1.1 <status>" with a Content-Length for `body`, then `headers` (each line ending in
// "\r\n"), then the body: a raw response for FaultServer::respond_with().
std::string raw_response(std::string_view body, std::string_view headers = {},
                         std::string_view status = "200 OK");

// A raw-socket HTTP/1.1 server on 127.0.0.1 at a free port, for what a real server does not do
// on purpose: bodies cut short, slow first bytes, responses written byte for byte as scripted.
// Each request head is read to its blank line (request bodies are not read); a path without a
// script answers 404 and closes. Every wait is bounded by the server's own destruction.
class FaultServer {
 public:
  FaultServer();
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string base_url() const;

  // Answers requests for `path` (the request target, query included) with `raw_head_and_body`.
  void respond_with(std::string path, std::string raw_head_and_body,
                    FaultAction action = FaultAction::close());

  std::vector<Request> requests() const;
  void clear_requests();
  // Connections accepted so far.
  std::size_t accepted_connections() const;

 private:
  struct Script {
    std::string response;
    FaultAction action;
  };

  void accept_loop();
  void serve_connection(int socket);
  // Writes all of `bytes`; false when the connection is gone or the server is stopping.
  bool send_all(int socket, std::string_view bytes);
  // Waits `delay`, or until the server stops; false when it stops.
  bool wait_unless_stopping(std::chrono::milliseconds delay);
  // Sends one scripted response as `action` says; false when the connection must not be reused.
  bool send_scripted(int socket, std::string_view response, const FaultAction& action);

  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::string, Script, std::less<>> scripts_;
  std::vector<Request> requests_;
  std::size_t accepted_ = 0;
  std::set<int> open_connections_;
  std::vector<std::thread> connection_threads_;
  std::thread acceptor_;
};

}  // namespace zelvo::test
