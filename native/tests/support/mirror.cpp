/*
 * Provides two loopback HTTP servers for tests. Mirror wraps an httplib server that answers every
 * request before routing, from a table filled by serve and emptied by remove, and sends an HTML
 * 404 for unknown paths. FaultServer speaks HTTP over raw sockets, so a test can script per path a
 * delayed first byte, a cut-off body, a slow trickle of pieces, a stall until shutdown, or a close
 * after the answer. Its accept thread starts one thread per connection. The destructor sets
 * stopping_, wakes every waiting thread, shuts the sockets down and joins all threads. Both
 * servers log the method, target and user agent of each request.
 */
#include "support/mirror.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace zelvo::test {

namespace {

constexpr auto startup_limit = std::chrono::seconds(10);
// Caps how much is read while looking for the blank line that ends a request head; a peer that
// sends this much without one has its connection closed.
constexpr std::size_t request_head_limit = 64 * 1024;

std::string loopback_url(int port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

// ASCII-only lowering that does not depend on the C locale.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix,
                            [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  // Example: for "  ab " the first non-blank is at 2 and the last at 3, so substr(2, 2) gives
  // "ab"; an all-blank text gives an empty view.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The method, target and user agent of a request head (its lines without the blank one).
Request parse_request_head(std::string_view head) {
  Request request;
  const auto line_end = head.find("\r\n");
  const auto request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space != std::string_view::npos) {
    request.method = std::string(request_line.substr(0, first_space));
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving path substr(4, 2) = "/a". With no
    // second space, npos makes the length huge and the rest of the line becomes the path.
    request.path = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  }
  // The header lines after the request line are walked one CRLF at a time; when User-Agent appears
  // twice, the last one wins.
  for (auto rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
       !rest.empty();) {
    const auto end = rest.find("\r\n");
    const auto line = rest.substr(0, end);
    if (starts_with_ignoring_case(line, "user-agent:")) {
      request.user_agent = std::string(trim(line.substr(std::string_view("user-agent:").size())));
    }
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
  }
  return request;
}

}  // namespace

// ---- Mirror ----

struct Mirror::Impl {
  // One canned answer for a path: body, content type and status.
  struct Entry {
    std::string body;
    std::string content_type;
    int status = 200;
  };

  httplib::Server server;
  int port = -1;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, Entry, std::less<>> entries;
  // Every request in arrival order, until clear_requests.
  std::vector<Request> requests;

  // Logs the request and copies its entry under the lock, then builds the response outside it. The
  // log keeps the full target while the lookup uses httplib's path without the query, so "/a?x=1"
  // is logged as such and served from "/a".
  httplib::Server::HandlerResponse handle(const httplib::Request& request, httplib::Response& response) {
    std::optional<Entry> entry;
    {
      std::lock_guard lock(mutex);
      requests.push_back({request.method, request.target, request.get_header_value("User-Agent")});
      if (auto found = entries.find(request.path); found != entries.end()) {
        entry = found->second;
      }
    }
    if (entry) {
      response.status = entry->status;
      response.set_content(entry->body, entry->content_type);
    } else {
      response.status = 404;
      response.set_content(
          "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>",
          "text/html");
    }
    // Handled tells httplib to skip routing, so every method and path is answered here even though
    // no route is registered.
    return httplib::Server::HandlerResponse::Handled;
  }
};

Mirror::Mirror() : impl_(std::make_unique<Impl>()) {
  // Mirrors serve many files over one connection; so does this one. Stopping waits for idle
  // connections to time out, hence the short idle limit.
  impl_->server.set_keep_alive_max_count(1000);
  impl_->server.set_keep_alive_timeout(1);
  impl_->server.set_pre_routing_handler(
      [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
        return impl->handle(request, response);
      });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    throw std::runtime_error("the test mirror could not bind a loopback port");
  }
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + startup_limit;
  while (!impl_->server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A server that is still not running after the limit is stopped, joined and reported by
  // throwing, so no thread outlives a failed constructor.
  if (!impl_->server.is_running()) {
    impl_->server.stop();
    impl_->thread.join();
    throw std::runtime_error("the test mirror did not start listening");
  }
}

Mirror::~Mirror() {
  impl_->server.stop();
  impl_->thread.join();
}

std::string Mirror::base_url() const {
  return loopback_url(impl_->port);
}

// Replaces any entry at the same path; requests that arrive afterwards get the new answer.
void Mirror::serve(std::string path, std::string body, std::string content_type, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->entries.insert_or_assign(std::move(path),
                                  Impl::Entry{std::move(body), std::move(content_type), status});
}

// Afterwards the path gets the 404 page; removing a path that was never served does nothing.
void Mirror::remove(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->entries.erase(path);
}

std::vector<Request> Mirror::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void Mirror::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

// ---- FaultServer ----

std::string raw_response(std::string_view body, std::string_view headers, std::string_view status) {
  // Content-Length comes from the body's size, and each line of headers must end in CRLF because
  // only the blank line is added after them. Example: body "hi", status "200 OK" and no headers
  // give "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi".
  std::string response = "HTTP/1.1 ";
  response += status;
  response += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  response += headers;
  response += "\r\n";
  response += body;
  return response;
}

FaultServer::FaultServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    throw std::runtime_error("the fault server could not create a socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back into address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("the fault server could not listen on a loopback port");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once port_ and listener_ are set, because the loop reads listener_.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultServer::~FaultServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that accept_loop and every wait_unless_stopping or stall wait see it
    // consistently.
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  // Wakes the blocked accept(); on Linux it then fails with EINVAL.
  ::shutdown(listener_, SHUT_RDWR);
  // Once the accept thread is joined, connection_threads_ and open_connections_ get no new
  // entries, so the loops below see the final set.
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard lock(mutex_);
    // Wakes connection threads blocked in recv or send; each thread closes its own socket itself.
    for (const int socket : open_connections_) {
      ::shutdown(socket, SHUT_RDWR);
    }
  }
  for (auto& thread : connection_threads_) {
    thread.join();
  }
}

std::string FaultServer::base_url() const {
  return loopback_url(port_);
}

// Replaces the script for the path; a connection picks it up at its next request.
void FaultServer::respond_with(std::string path, std::string raw_head_and_body, FaultAction action) {
  std::lock_guard lock(mutex_);
  scripts_.insert_or_assign(std::move(path), Script{std::move(raw_head_and_body), action});
}

std::vector<Request> FaultServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FaultServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::size_t FaultServer::accepted_connections() const {
  std::lock_guard lock(mutex_);
  // Counts every connection ever accepted, including those already closed, so a test can tell
  // reuse from reconnects.
  return accepted_;
}

void FaultServer::accept_loop() {
  while (true) {
    // accept4 runs outside the lock. The lock is taken afterwards, so stopping_ is checked for
    // each outcome, including the failure the destructor's shutdown causes.
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (socket >= 0) {
        ::close(socket);
      }
      return;
    }
    if (socket < 0) {
      // Interrupted calls and connections aborted before acceptance are retried; any other failure
      // ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      return;
    }
    ++accepted_;
    // Recorded so the destructor can shut it down if its thread is still blocked.
    open_connections_.insert(socket);
    connection_threads_.emplace_back([this, socket] { serve_connection(socket); });
  }
}

// Loops over partial sends and retries EINTR; MSG_NOSIGNAL turns a write to a closed peer into a
// failed send instead of SIGPIPE. Returns false on any failure or zero-byte send.
bool FaultServer::send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool FaultServer::wait_unless_stopping(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // True when the whole delay passed; false as soon as stopping_ is set, which ends the scripted
  // answer early.
  return !stopping_changed_.wait_for(lock, delay, [this] { return stopping_; });
}

// Returns whether the connection may read another request.
bool FaultServer::send_scripted(int socket, std::string_view response, const FaultAction& action) {
  if (action.first_byte_delay.count() > 0 && !wait_unless_stopping(action.first_byte_delay)) {
    return false;
  }
  const auto blank_line = response.find("\r\n\r\n");
  // With no blank line, the whole text counts as head.
  const auto body_start = blank_line == std::string_view::npos ? response.size() : blank_line + 4;
  if (action.body_bytes_sent) {
    // Example: a 20-byte head and body_bytes_sent 3 send only 23 bytes.
    response = response.substr(0, std::min(response.size(), body_start + *action.body_bytes_sent));
  }
  if (action.chunk_bytes == 0) {
    if (!send_all(socket, response)) {
      return false;
    }
  } else {
    // The head travels with the first piece, so the client sees the body start at once.
    std::size_t end = std::min(response.size(), body_start + action.chunk_bytes);
    if (!send_all(socket, response.substr(0, end))) {
      return false;
    }
    while (end < response.size()) {
      if (!wait_unless_stopping(action.chunk_delay)) {
        return false;
      }
      const auto next = std::min(response.size(), end + action.chunk_bytes);
      if (!send_all(socket, response.substr(end, next - end))) {
        return false;
      }
      end = next;
    }
  }
  // A stall keeps the connection open and silent until the destructor sets stopping_.
  if (action.stall) {
    std::unique_lock lock(mutex_);
    stopping_changed_.wait(lock, [this] { return stopping_; });
    return false;
  }
  // A truncated answer always ends the connection, even when keep_alive is set.
  return action.keep_alive && !action.body_bytes_sent;
}

// Bytes that follow a head stay in received and are parsed as the start of the next request's
// head; request bodies are never read separately.
void FaultServer::serve_connection(int socket) {
  std::string received;
  std::array<char, 4096> buffer{};
  bool open = true;
  while (open) {
    auto head_end = received.find("\r\n\r\n");
    while (head_end == std::string::npos && received.size() < request_head_limit) {
      const auto count = ::recv(socket, buffer.data(), buffer.size(), 0);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count <= 0) {
        break;
      }
      received.append(buffer.data(), static_cast<std::size_t>(count));
      head_end = received.find("\r\n\r\n");
    }
    // End of stream, a receive error, or an over-long head without a blank line ends the
    // connection.
    if (head_end == std::string::npos) {
      break;
    }
    Request request = parse_request_head(std::string_view(received).substr(0, head_end));
    received.erase(0, head_end + 4);

    std::optional<Script> script;
    {
      std::lock_guard lock(mutex_);
      // The lookup uses the whole target, query included, unlike Mirror, which matches on the path
      // alone.
      if (auto found = scripts_.find(request.path); found != scripts_.end()) {
        script = found->second;
      }
      requests_.push_back(std::move(request));
    }
    // An unscripted path gets an empty 404 and the connection closes.
    if (!script) {
      send_all(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    }
    open = send_scripted(socket, script->response, script->action);
  }
  // An orderly close: the peer reads everything written, then the end of the stream.
  ::shutdown(socket, SHUT_WR);
  // The erase and the close happen under the same lock the destructor holds while shutting sockets
  // down, so it never shuts down a descriptor number that has already been closed and reused.
  std::lock_guard lock(mutex_);
  open_connections_.erase(socket);
  ::close(socket);
}

}  // namespace zelvo::test
