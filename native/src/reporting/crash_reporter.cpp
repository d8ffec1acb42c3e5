/*
 * Carries crash-report events from capture to the transport thread. Shared holds the options, the
 * event builder, the transport, the queue and the flags, all guarded by one mutex and condition
 * variable. start() creates Shared and a detached thread running run(), which first sends the
 * crash files and then takes queued items one at a time. The handle, the log adapter and the
 * thread each hold a shared_ptr, so Shared lives until the last of them is gone. close() sets
 * closing, flushes until the deadline, then sets quitting, which ends the thread's loop.
 */
#include "reporting/crash_reporter.hpp"

#include <pthread.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "reporting/crash_transport.hpp"
#include "reporting/dsn.hpp"
#include "telemetry/crash_signals.hpp"
#include "telemetry/stack_trace.hpp"

namespace zelvo::reporting {

namespace {

// enqueue checks this cap both before and after building an event, so a full queue turns further
// captures away.
constexpr std::size_t max_queued_events = 100;
// The per-request limit while the client is open; once closing, send() uses what is left of the
// shutdown timeout instead.
constexpr std::chrono::seconds request_timeout{30};

}  // namespace

// The client's state, shared by its handle, its log adapter and its transport thread.
struct CrashReporter::Shared {
  // options is declared before events and transport, so events is built from the member options,
  // not from the moved-from `given`.
  Shared(CrashReporterOptions given, Dsn dsn)
      : options(std::move(given)),
        events(options.release, options.environment, options.home),
        transport(std::move(dsn)) {}

  CrashReporterOptions options;
  EventBuilder events;
  CrashTransport transport;  // the transport thread's alone

  std::mutex mutex;
  std::condition_variable changed;
  struct Item {
    std::string event_id;
    std::string event;                 // the event's JSON
    std::filesystem::path crash_file;  // removed once answered; empty for a live event
  };
  std::deque<Item> queue;
  bool sending = true;    // an item is out of the queue and under way; the crash files at first
  bool closing = false;   // no more captures
  bool quitting = false;  // the transport thread ends once the item under way is done
  bool finished = false;  // the transport thread has ended
  // Set only by close(), and read by send() only once closing is true.
  std::chrono::steady_clock::time_point deadline;
  std::deque<Breadcrumb> breadcrumbs;  // kept plain: most records only add one and never go out
  // Atomic so that sent_events() can read it without the mutex.
  std::atomic<std::size_t> sent{0};

  // Puts the live parts of an event in and queues it; false when it was dropped.
  bool enqueue(EventBuilder::Json event, const std::string& event_id) {
    {
      std::lock_guard lock(mutex);
      if (closing || queue.size() >= max_queued_events) {
        return false;  // before the work of the event, which a flood of errors must not pay for
      }
    }
    // The breadcrumbs are turned into JSON under the lock, so the deque cannot change meanwhile;
    // finish() runs unlocked because it is the costly part.
    std::unique_lock lock(mutex);
    auto crumbs = EventBuilder::breadcrumbs(breadcrumbs);
    lock.unlock();
    std::string text = events.finish(std::move(event), std::move(crumbs));
    lock.lock();
    // Checked again because close() may have come, or other threads may have filled the queue,
    // while the lock was released.
    if (closing || queue.size() >= max_queued_events || text.size() > max_event_bytes) {
      return false;
    }
    // An empty crash_file marks a live event.
    queue.push_back({event_id, std::move(text), {}});
    changed.notify_all();
    return true;
  }

  std::string capture_message(Severity level, std::string_view logger, std::string_view message,
                              const std::vector<std::uintptr_t>& stack) {
    // The id is returned even when enqueue drops the event.
    const std::string event_id = EventBuilder::new_event_id();
    enqueue(events.message_event(event_id, level, logger, message, stack), event_id);
    return event_id;
  }

  void add_breadcrumb(Severity level, std::string_view category, std::string_view message,
                      std::chrono::system_clock::time_point time) {
    // With a maximum of 0, the check below would always pop, even from an empty deque.
    if (options.max_breadcrumbs == 0) {
      return;
    }
    // Scrubbing is done before the lock is taken, so other threads are not held up by it.
    Breadcrumb crumb{time, level, events.scrub(category), events.scrub(message)};
    std::lock_guard lock(mutex);
    // With the default maximum of 100 and 100 kept, the oldest goes and the count stays 100.
    if (breadcrumbs.size() >= options.max_breadcrumbs) {
      breadcrumbs.pop_front();
    }
    breadcrumbs.push_back(std::move(crumb));
  }

  // Sends one item, within what is left of the shutdown timeout once the client is closing.
  CrashTransport::Outcome send(const Item& item) {
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(request_timeout);
    {
      std::lock_guard lock(mutex);
      // For example, with the deadline 800 ms away the request gets 800 ms; once it has passed, 1
      // ms rather than zero or a negative time.
      if (closing) {
        timeout =
            std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       deadline - std::chrono::steady_clock::now()));
      }
    }
    // Called without the mutex, so captures and flushes are not blocked while the request runs.
    const auto outcome = transport.send(item.event_id, item.event, timeout);
    if (outcome == CrashTransport::Outcome::accepted) {
      sent.fetch_add(1);
    }
    return outcome;
  }

  void send_crash_files() {
    if (options.crash_folder.empty()) {
      return;
    }
    // Sent in the order this call returns them.
    for (const auto& file : telemetry::remove_oldest_crash_files(options.crash_folder)) {
      {
        std::lock_guard lock(mutex);
        // Checked before each file, so a close() during startup stops after the file under way.
        if (quitting) {
          return;
        }
      }
      auto event = events.crash_file_event(file);
      std::error_code ignored;
      if (!event) {
        // Removed when the file gives no event.
        std::filesystem::remove(file, ignored);  // never readable: it would come back at every start
        continue;
      }
      // kept leaves the file for the next start; accepted or dropped removes it.
      if (send(Item{std::move(event->id), std::move(event->text), file}) != CrashTransport::Outcome::kept) {
        std::filesystem::remove(file, ignored);
      }
    }
  }

  // Starts with `sending` set, so that a flush waits for the crash files too.
  void run() {
    // Runs while sending is still true, so a flush during startup also waits for the crash files.
    send_crash_files();
    std::unique_lock lock(mutex);
    sending = false;
    changed.notify_all();
    for (;;) {
      changed.wait(lock, [&] { return quitting || !queue.empty(); });
      // quitting wins over a non-empty queue, so items still queued when close() gives up are
      // never sent.
      if (quitting) {
        break;
      }
      Item item = std::move(queue.front());
      queue.pop_front();
      // Set before the lock is released, so flush() never sees an empty queue with nothing marked
      // under way while an item is being sent.
      sending = true;
      lock.unlock();
      // A live event gets one try; its outcome is not looked at.
      send(item);
      lock.lock();
      sending = false;
      changed.notify_all();
    }
    // Lets a flush() return even though items are left in the queue.
    finished = true;
    changed.notify_all();
  }
};

namespace {

// critical and err both become error, so both turn into events; trace, debug and off fall to
// debug, which the adapter ignores.
Severity severity_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return Severity::error;
    case spdlog::level::warn: return Severity::warning;
    case spdlog::level::info: return Severity::info;
    default: return Severity::debug;
  }
}

class LogAdapter final : public spdlog::sinks::sink {
 public:
  explicit LogAdapter(std::shared_ptr<CrashReporter::Shared> shared) : shared_(std::move(shared)) {}

  // Both views point into msg's buffers.
  void log(const spdlog::details::log_msg& msg) override {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    const std::string_view text(msg.payload.data(), msg.payload.size());
    switch (const Severity level = severity_of(msg.level)) {
      case Severity::error: shared_->capture_message(level, target, text, telemetry::capture_stack(1)); break;
      case Severity::warning:
      case Severity::info:
        shared_->add_breadcrumb(level, target, text,
                                std::chrono::time_point_cast<std::chrono::system_clock::duration>(msg.time));
        break;
      case Severity::fatal:
      case Severity::debug: break;
    }
  }
  // Nothing is buffered, and only the raw payload is used, so formatting does not apply.
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<CrashReporter::Shared> shared_;
};

}  // namespace

std::expected<std::unique_ptr<CrashReporter>, std::string> CrashReporter::start(
    CrashReporterOptions options) {
  if (options.dsn.empty()) {
    // An empty DSN is a success with no client, not an error.
    return nullptr;
  }
  auto dsn = parse_dsn(options.dsn);
  if (!dsn) {
    return std::unexpected(dsn.error());
  }
  auto shared = std::make_shared<Shared>(std::move(options), std::move(*dsn));
  // The lambda holds its own shared_ptr, so the detached thread can outlive the handle.
  std::thread([shared] {
    pthread_setname_np(pthread_self(), "zelvo-crash");
    shared->run();
  }).detach();
  // The constructor is private, so plain new is used rather than make_unique.
  return std::unique_ptr<CrashReporter>(new CrashReporter(std::move(shared)));
}

CrashReporter::CrashReporter(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), sink_(std::make_shared<LogAdapter>(shared_)) {}

CrashReporter::~CrashReporter() {
  close();
}

void CrashReporter::add_breadcrumb(Severity level, std::string_view category, std::string_view message,
                                   std::chrono::system_clock::time_point time) {
  shared_->add_breadcrumb(level, category, message, time);
}

std::string CrashReporter::capture_message(Severity level, std::string_view logger,
                                           std::string_view message) {
  return shared_->capture_message(level, logger, message, telemetry::capture_stack(1));
}

std::string CrashReporter::capture_panic(const telemetry::PanicInfo& info) {
  const std::string event_id = EventBuilder::new_event_id();
  // When the failure brought no stack of its own, the calling thread's is taken.
  const auto stack = info.stack.empty() ? telemetry::capture_stack(1) : info.stack;
  // The id is returned whether or not enqueue kept the event.
  shared_->enqueue(shared_->events.panic_event(event_id, info, stack), event_id);
  return event_id;
}

bool CrashReporter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  // At the timeout, wait_for returns the predicate's value; finished counts as done, since a
  // stopped thread takes nothing more from the queue.
  return shared_->changed.wait_for(
      lock, timeout, [&] { return shared_->finished || (shared_->queue.empty() && !shared_->sending); });
}

void CrashReporter::close() {
  {
    std::lock_guard lock(shared_->mutex);
    // A second close(), for example the destructor's after an explicit one, returns at once.
    if (shared_->closing) {
      return;
    }
    shared_->closing = true;
    // Set before the flush, so send() can cut a request short to the time that is left.
    shared_->deadline = std::chrono::steady_clock::now() + shared_->options.shutdown_timeout;
  }
  // Called without the lock, since flush() takes it.
  flush(shared_->options.shutdown_timeout);
  std::lock_guard lock(shared_->mutex);
  // Set even when the flush timed out; the item under way runs on, and the thread leaves its loop
  // when the request ends.
  shared_->quitting = true;
  shared_->changed.notify_all();
}

std::shared_ptr<spdlog::sinks::sink> CrashReporter::log_sink() {
  return sink_;
}

std::size_t CrashReporter::sent_events() const {
  return shared_->sent.load();
}

}  // namespace zelvo::reporting
