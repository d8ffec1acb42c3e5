/*
 * Runs a fake ingest server: an httplib server on a loopback port, served by its own thread from
 * construction until destruction. Every POST, whatever its path, is recorded with lower-cased
 * header names and a process-wide sequence number. It is then answered with the status, headers
 * and body last set by answer(), after the pause last set by delay(). The handler threads and the
 * test thread share Impl's request list and answer settings under one mutex, and wait_for sleeps
 * on the condition variable that the handler signals after each recording.
 */
#include "support/ingest.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelvo::test {

namespace {
// Shared by every IngestServer in the process and starting at 1, so a Received with sequence 0 was
// never recorded, and requests to different servers can be ordered by comparing sequences.
std::atomic<std::size_t> next_sequence{1};
}

struct IngestServer::Impl {
  httplib::Server server;
  int port = -1;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<Received> requests;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body = "{}";
  std::chrono::milliseconds pause{0};
};

IngestServer::IngestServer() : impl_(std::make_unique<Impl>()) {
  // A one-second idle limit keeps the destructor's stop() from waiting long on kept-alive
  // connections.
  impl_->server.set_keep_alive_timeout(1);
  impl_->server.Post(".*",
                     [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
                       Received received;
                       received.sequence = next_sequence.fetch_add(1);
                       received.path = request.target;
                       received.body = request.body;
                       for (const auto& [name, value] : request.headers) {
                         std::string lower = name;
                         std::transform(lower.begin(), lower.end(), lower.begin(),
                                        [](unsigned char c) { return std::tolower(c); });
                         // Repeated header names keep only the last value; the lowering makes
                         // lookups such as "content-type" independent of how the client spelled
                         // them.
                         received.headers[lower] = value;
                       }
                       std::unique_lock lock(impl->mutex);
                       impl->requests.push_back(std::move(received));
                       response.status = impl->status;
                       for (const auto& [name, value] : impl->headers) {
                         response.set_header(name, value);
                       }
                       response.set_content(impl->body, "application/json");
                       impl->arrived.notify_all();
                       // The pause is copied and the lock dropped before sleeping, so a slow
                       // answer holds up neither other requests nor answer(), delay() or wait_for.
                       // The request is already visible to received() while its answer is still
                       // pending.
                       const auto pause = impl->pause;
                       lock.unlock();
                       std::this_thread::sleep_for(pause);
                     });
  // Binding before listening gives the port at once, so base_url is usable as soon as the
  // constructor returns.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    throw std::runtime_error("the fake ingest server could not bind a loopback port");
  }
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits up to ten seconds for the listen thread to start serving, but carries on without
  // throwing if it has not.
  while (!impl_->server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

IngestServer::~IngestServer() {
  impl_->server.stop();
  impl_->thread.join();
}

std::string IngestServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void IngestServer::answer(int status, std::vector<std::pair<std::string, std::string>> headers,
                          std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->status = status;
  impl_->headers = std::move(headers);
  impl_->body = std::move(body);
}

void IngestServer::delay(std::chrono::milliseconds pause) {
  std::lock_guard lock(impl_->mutex);
  impl_->pause = pause;
}

std::vector<Received> IngestServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<Received> IngestServer::wait_for(std::size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // Returns when the count is reached or the limit passes, whichever comes first; after a timeout
  // the list is shorter than count, and a count of 0 returns at once.
  impl_->arrived.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
  return impl_->requests;
}

nlohmann::json envelope_event(const std::string& body) {
  std::istringstream lines(body);
  std::string header;
  std::string item;
  std::string event;
  // The first two lines, the envelope header and the item header, are skipped; a body with fewer
  // than three lines leaves event empty and parse throws.
  std::getline(lines, header);
  std::getline(lines, item);
  std::getline(lines, event);
  return nlohmann::json::parse(event);
}

std::string fake_dsn(const IngestServer& server) {
  const std::string url = server.base_url();
  return "http://0123456789abcdef0123456789abcdef@" + url.substr(std::string("http://").size()) + "/42";
}

nlohmann::json usage_events(const std::string& body) {
  return nlohmann::json::parse(body);
}

}  // namespace zelvo::test
