#include "net/async_client.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "net/transfer.hpp"
#include "telemetry/panic.hpp"

namespace zelvo::net::http {

namespace {

using Result = std::expected<ResponseHead, std::string>;
using MultiHandle = platform::Handle<CURLM, curl_multi_cleanup>;

// The awaiting task's completion handler, whatever its type, called at most once.
class Completion {
 public:
  Completion() = default;
  template <class Handler>
  explicit Completion(Handler handler) : holder_(std::make_unique<Holder<Handler>>(std::move(handler))) {}

  // Hands `failure` or `result` to the waiter on its own executor; the caller's thread never runs
  // the waiter.
  void complete(std::exception_ptr failure, Result result) {
    if (auto holder = std::move(holder_)) {
      holder->complete(std::move(failure), std::move(result));
    }
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void complete(std::exception_ptr failure, Result result) = 0;
  };

  template <class Handler>
  struct Holder final : Base {
    explicit Holder(Handler h) : handler(std::move(h)) {}
    void complete(std::exception_ptr failure, Result result) override {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), failure = std::move(failure),
                            result = std::move(result)]() mutable {
        std::move(handler)(std::move(failure), std::move(result));
      });
    }
    Handler handler;
  };

  std::unique_ptr<Base> holder_;
};

// One request, from its start to its result. Owned by the client and touched only on the network
// thread once started.
struct Request {
  Request(std::string target, Session::HeadHandler head_handler, Session::BodyHandler body_handler,
          const TimeLimits& time_limits)
      : url(std::move(target)),
        on_head(std::move(head_handler)),
        on_body(std::move(body_handler)),
        limits(time_limits) {}

  std::string url;
  Session::HeadHandler on_head;
  Session::BodyHandler on_body;
  TimeLimits limits;
  Transfer transfer{on_head, on_body};
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  EasyHandle handle;
  Completion done;
};

// A socket that libcurl asked to watch. The descriptor never owns the socket: libcurl opened it and
// closes it, after telling the client to stop watching it (the descriptor is released then).
struct Watcher {
  Watcher(asio::io_context& io, curl_socket_t socket) : fd(socket), descriptor(io, socket) {}
  ~Watcher() {
    if (descriptor.is_open()) {
      descriptor.release();
    }
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  curl_socket_t fd;
  asio::posix::stream_descriptor descriptor;
  int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or both
  bool reading = false;
  bool writing = false;
};

// libcurl's default receive buffer. Body pieces go to the handler as they come (Transfer's
// batch_size stays 0): this client's callers keep bodies in memory, where gathering pieces first
// would only copy them twice.
constexpr std::size_t receive_buffer = CURL_MAX_WRITE_SIZE;

}  // namespace

struct AsyncClient::Impl {
  Impl() {
    initialise_curl();
    multi.reset(curl_multi_init());
    if (!multi) {
      throw std::runtime_error("libcurl could not create a multi handle");
    }
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &socket_callback);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &timer_callback);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
    thread = std::thread([this] { run(); });
  }

  ~Impl() {
    io.stop();
    thread.join();
    // Nothing runs on the network thread any more; libcurl is wound down from here. Removing a
    // transfer and closing the connection cache tell the socket callback to stop watching each
    // socket before libcurl closes it.
    for (auto& [handle, request] : requests) {
      curl_multi_remove_handle(multi.get(), handle);
    }
    // The completions go unused: destroying an awaiting task's handler destroys the task.
    requests.clear();
    multi.reset();
    watchers.clear();
  }

  // Any thread: the request is started on the network thread.
  void start(std::unique_ptr<Request> request) {
    asio::post(io, [this, request = std::move(request)]() mutable { add(std::move(request)); });
  }

  void run() {
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        telemetry::report_current_exception();
      }
    }
  }

  void add(std::unique_ptr<Request> request) {
    std::exception_ptr failure;
    try {
      request->handle.reset(curl_easy_init());
      if (!request->handle) {
        throw std::runtime_error("libcurl could not create a handle");
      }
      CURL* handle = request->handle.get();
      prepare_request(handle, request->url, request->transfer, receive_buffer, request->limits,
                      request->error_buffer);
      // Removing a transfer that is still resolving its host name must not wait for the resolver.
      curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
      const auto entry = requests.emplace(handle, std::move(request)).first;
      if (const auto code = curl_multi_add_handle(multi.get(), handle); code != CURLM_OK) {
        request = std::move(entry->second);
        requests.erase(entry);
        throw std::runtime_error(std::string("libcurl could not start a transfer: ") +
                                 curl_multi_strerror(code));
      }
      return;
    } catch (...) {
      failure = std::current_exception();
    }
    if (request) {
      request->done.complete(std::move(failure), {});
    }
  }

  static int socket_callback(CURL*, curl_socket_t socket, int what, void* client, void*) {
    try {
      static_cast<Impl*>(client)->watch(socket, what);
      return 0;
    } catch (...) {
      telemetry::report_current_exception();
      return -1;
    }
  }

  static int timer_callback(CURLM*, long timeout_ms, void* client) {
    try {
      static_cast<Impl*>(client)->set_timer(timeout_ms);
      return 0;
    } catch (...) {
      telemetry::report_current_exception();
      return -1;
    }
  }

  void watch(curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE) {
      if (const auto found = watchers.find(socket); found != watchers.end()) {
        // Released here, while the socket is still open: the watcher itself may live on in a wait
        // that is being handled, and letting go of the socket only then would unregister a new
        // socket that libcurl has opened under the same number meanwhile.
        found->second->descriptor.release();
        watchers.erase(found);
      }
      return;
    }
    auto& watcher = watchers[socket];
    if (!watcher) {
      watcher = std::make_shared<Watcher>(io, socket);
    }
    watcher->wanted = what;
    arm(watcher);
  }

  // Waits for each readiness that libcurl wants and no wait is pending for yet.
  void arm(const std::shared_ptr<Watcher>& watcher) {
    if ((watcher->wanted & CURL_POLL_IN) != 0 && !watcher->reading) {
      watcher->reading = true;
      watcher->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                     [this, weak = std::weak_ptr(watcher)](const asio::error_code& error) {
                                       on_ready(weak, CURL_POLL_IN, error);
                                     });
    }
    if ((watcher->wanted & CURL_POLL_OUT) != 0 && !watcher->writing) {
      watcher->writing = true;
      watcher->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                     [this, weak = std::weak_ptr(watcher)](const asio::error_code& error) {
                                       on_ready(weak, CURL_POLL_OUT, error);
                                     });
    }
  }

  // A wait for `direction` ended. A watcher that is gone was removed by libcurl, and the wait with
  // it; a readiness libcurl no longer wants is not reported. After a failed wait the socket is
  // reported as failed and not waited on again: libcurl ends its transfer.
  void on_ready(const std::weak_ptr<Watcher>& weak, int direction, const asio::error_code& error) {
    const auto watcher = weak.lock();
    if (!watcher) {
      return;
    }
    (direction == CURL_POLL_IN ? watcher->reading : watcher->writing) = false;
    if (error == asio::error::operation_aborted || (watcher->wanted & direction) == 0) {
      return;
    }
    const int events =
        (direction == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT) | (error ? CURL_CSELECT_ERR : 0);
    int running = 0;
    curl_multi_socket_action(multi.get(), watcher->fd, events, &running);
    finish_completed();
    // Still watched (libcurl may have removed it meanwhile): wait again for what it wants now.
    const auto current = watchers.find(watcher->fd);
    if (!error && current != watchers.end() && current->second == watcher) {
      arm(watcher);
    }
  }

  void set_timer(long timeout_ms) {
    if (timeout_ms < 0) {
      timer.cancel();
      return;
    }
    // libcurl must not be called back from within its own callback: even a timeout of 0 goes
    // through the event loop.
    timer.expires_after(std::chrono::milliseconds(timeout_ms));
    timer.async_wait([this](const asio::error_code& error) {
      if (error == asio::error::operation_aborted) {
        return;
      }
      int running = 0;
      curl_multi_socket_action(multi.get(), CURL_SOCKET_TIMEOUT, 0, &running);
      finish_completed();
    });
  }

  // Completes every finished transfer with its result.
  void finish_completed() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) {
        continue;
      }
      CURL* handle = message->easy_handle;
      const CURLcode code = message->data.result;
      const auto found = requests.find(handle);
      if (found == requests.end()) {
        continue;
      }
      auto request = std::move(found->second);
      requests.erase(found);
      curl_multi_remove_handle(multi.get(), handle);
      finish_callbacks(handle, request->transfer);
      std::exception_ptr failure;
      Result result;
      try {
        result = conclude(request->transfer, code, request->url, request->error_buffer);
      } catch (...) {
        failure = std::current_exception();
      }
      request->done.complete(std::move(failure), std::move(result));
    }
  }

  // Destroyed last: every I/O object below belongs to it.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running = asio::make_work_guard(io);
  asio::steady_timer timer{io};
  MultiHandle multi;
  std::map<CURL*, std::unique_ptr<Request>> requests;
  std::map<curl_socket_t, std::shared_ptr<Watcher>> watchers;
  std::thread thread;
};

AsyncClient::AsyncClient() : impl_(std::make_unique<Impl>()) {}

AsyncClient::~AsyncClient() = default;

asio::awaitable<Result> AsyncClient::get(std::string url, Session::HeadHandler on_head,
                                         Session::BodyHandler on_body, std::vector<std::string> headers,
                                         TimeLimits limits) {
  auto request = std::make_unique<Request>(std::move(url), std::move(on_head), std::move(on_body), limits);
  set_request_headers(request->transfer, headers);
  auto started = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
      [impl = impl_.get(), &request](auto handler) {
        request->done = Completion(std::move(handler));
        impl->start(std::move(request));
      },
      asio::use_awaitable);
  co_return co_await std::move(started);
}

}  // namespace zelvo::net::http
