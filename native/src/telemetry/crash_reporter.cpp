/*
 * Sends error and crash reports to a Sentry-style ingest service. start() parses the DSN, builds
 * one Shared state and starts a detached transport thread. That thread first posts crash files
 * left behind by fatal signals, then drains the event queue. capture_message, capture_panic and
 * the log adapter each build a JSON event, add the current breadcrumbs and the cached contexts and
 * image text, and push the event onto the queue under Shared::mutex. The thread wraps each event
 * in an envelope, posts it, and feeds the service's rate-limit answers back into RateLimits.
 * close() sets closing, waits through flush(), then sets quitting so the thread ends.
 */
#include "telemetry/crash_reporter.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os_release.hpp"
#include "telemetry/crash_signals.hpp"
#include "telemetry/ingest_http.hpp"
#include "telemetry/privacy.hpp"
#include "telemetry/stack_trace.hpp"
#include "zelvo/product.hpp"

namespace zelvo::telemetry {

using Json = nlohmann::ordered_json;

namespace {

// The same name and version go into each event, each envelope header and the auth header.
constexpr std::string_view sdk_name = "zelvo.native";
constexpr std::string_view sdk_version = product::version;
// Caps the live queue; enqueue checks it both before and after building the event.
constexpr std::size_t max_queued_events = 100;
// The normal per-request limit; after close() send() shortens it to the time left before the
// deadline.
constexpr std::chrono::seconds request_timeout{30};
// Measured on the dumped JSON text. A live event over this size is not queued, and an oversize
// crash file counts as unreadable and is removed.
constexpr std::size_t max_event_bytes = 1000 * 1000;

std::string_view severity_name(Severity level) {
  switch (level) {
    case Severity::fatal: return "fatal";
    case Severity::error: return "error";
    case Severity::warning: return "warning";
    case Severity::info: return "info";
    case Severity::debug: return "debug";
  }
  // Reached only for a value outside the enumerators, since every enumerator returns inside the
  // switch.
  return "error";
}

// Each thread seeds its own generator once, so no lock is needed. Two 64-bit draws padded to 16
// hex digits each always give 32 characters, e.g. 0x1 and 0xff give "0000000000000001" +
// "00000000000000ff".
std::string new_event_id() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", random(), random());
}

std::string address_text(std::uintptr_t address) {
  // Lowercase hex without padding, e.g. 4096 gives "0x1000".
  return fmt::format("0x{:x}", address);
}

// The operating system and device contexts; no host name, which may be the user's.
Json contexts() {
  Json os = {{"type", "os"}, {"name", "Linux"}};
  // Zero-initialised, so when uname fails machine[0] is '\0': both kernel_version and arch are
  // then left out.
  utsname system{};
  if (uname(&system) == 0) {
    os["kernel_version"] = system.release;
  }
  const auto release = platform::os_release();
  // Copies only the os-release fields that are present; VERSION_ID feeds both "version" and
  // "distribution_version".
  const auto put = [&](const char* key, const char* field) {
    if (auto found = release.find(field); found != release.end()) {
      os[key] = found->second;
    }
  };
  put("version", "VERSION_ID");
  put("distribution_name", "ID");
  put("distribution_version", "VERSION_ID");
  put("distribution_pretty_name", "PRETTY_NAME");
  Json device = {{"type", "device"}, {"family", "Desktop"}};
  if (system.machine[0] != '\0') {
    device["arch"] = system.machine;
  }
  // sysconf gives -1 on failure, which the check below skips. The product is taken in 64 bits,
  // e.g. 4,194,304 pages × 4096 bytes = 17,179,869,184.
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    device["memory_size"] = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }
  // hardware_concurrency may report 0 when unknown; the max makes the count at least 1.
  device["processor_count"] = std::max(1U, std::thread::hardware_concurrency());
  return {{"os", std::move(os)}, {"device", std::move(device)}};
}

}  // namespace

// ---- DSN and rate limits ----------------------------------------------------------------------

std::string Dsn::envelope_url() const {
  return fmt::format("{}://{}{}/api/{}/envelope/", scheme, host, path, project_id);
}

std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("the crash-reporting DSN is not readable: {}", why));
  };
  Dsn dsn;
  dsn.text = std::string(text);
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) {
    return fail("no scheme");
  }
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") {
    return fail("the scheme is neither https nor http");
  }
  std::string_view rest = text.substr(scheme_end + 3);
  const auto at = rest.find('@');
  const auto first_slash = rest.find('/');
  // An '@' that comes only after the first '/' belongs to the path, so the text has no user part.
  if (at == std::string_view::npos || (first_slash != std::string_view::npos && first_slash < at)) {
    return fail("no public key");
  }
  std::string_view user = rest.substr(0, at);
  dsn.public_key = std::string(user.substr(0, user.find(':')));
  if (dsn.public_key.empty()) {
    return fail("no public key");
  }
  rest = rest.substr(at + 1);
  const auto slash = rest.find('/');
  dsn.host = std::string(rest.substr(0, slash));
  if (dsn.host.empty()) {
    return fail("no host");
  }
  // A DSN with no '/' after the host leaves the path empty, and rfind below then fails with "no
  // project id".
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  while (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  const auto last = path.rfind('/');
  if (last == std::string_view::npos) {
    return fail("no project id");
  }
  dsn.project_id = std::string(path.substr(last + 1));
  dsn.path = std::string(path.substr(0, last));
  // After trimming, "/p/" becomes "/p" and yields project "p", which this rejects.
  if (dsn.project_id.empty() || !std::all_of(dsn.project_id.begin(), dsn.project_id.end(),
                                             [](char c) { return c >= '0' && c <= '9'; })) {
    return fail("the project id is not a number");
  }
  return dsn;
}

void RateLimits::limit(std::string category, Clock::time_point until) {
  // A new entry starts at the clock's epoch, so the max stores `until`. An existing entry only
  // ever moves later.
  auto& current = until_[std::move(category)];
  current = std::max(current, until);
}

void RateLimits::update(long status, const std::optional<std::string>& retry_after,
                        const std::optional<std::string>& rate_limits, Clock::time_point now) {
  // When the rate-limit header is present it decides alone, even on a 429: the function returns
  // before Retry-After is looked at.
  if (rate_limits) {
    std::string_view rest = *rate_limits;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view quota = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      // Quotas may follow the comma after spaces, e.g. "60:error, 30:".
      while (!quota.empty() && quota.front() == ' ') {
        quota.remove_prefix(1);
      }
      const auto colon = quota.find(':');
      std::uint64_t seconds = 0;
      const auto seconds_text = quota.substr(0, colon);
      const auto [end, error] =
          std::from_chars(seconds_text.data(), seconds_text.data() + seconds_text.size(), seconds);
      // Quotas with no leading digits are skipped; from_chars reads only the leading digits of the
      // seconds part.
      if (error != std::errc() || seconds_text.empty()) {
        continue;
      }
      // Capped at 30 days (2,592,000 s) so that a huge value cannot overflow the time point.
      const auto until = now + std::chrono::seconds(std::min<std::uint64_t>(seconds, 86400 * 30));
      // The text between the first and second colon. "60:error;transaction:key" gives
      // "error;transaction", while "60" or "60::key" give an empty list, which becomes a limit on
      // everything.
      const std::string_view categories =
          colon == std::string_view::npos ? std::string_view()
                                          : quota.substr(colon + 1, quota.find(':', colon + 1) - colon - 1);
      if (categories.empty()) {
        limit("", until);
      }
      for (std::string_view list = categories; !list.empty();) {
        const auto semicolon = list.find(';');
        if (auto category = list.substr(0, semicolon); !category.empty()) {
          limit(std::string(category), until);
        }
        list = semicolon == std::string_view::npos ? std::string_view() : list.substr(semicolon + 1);
      }
    }
    return;
  }
  // Without the header, only a 429 changes anything.
  if (status != 429) {
    return;
  }
  // Retry-After counts only when it is all digits. An HTTP-date or any other form keeps the
  // 60-second default.
  std::uint64_t seconds = 60;
  if (retry_after) {
    std::uint64_t given = 0;
    const auto [end, error] =
        std::from_chars(retry_after->data(), retry_after->data() + retry_after->size(), given);
    if (error == std::errc() && end == retry_after->data() + retry_after->size()) {
      seconds = std::min<std::uint64_t>(given, 86400 * 30);
    }
  }
  limit("", now + std::chrono::seconds(seconds));
}

bool RateLimits::is_limited(std::string_view category, Clock::time_point now) const {
  // The "" entry, the limit on every category, is checked before the category's own entry.
  for (std::string_view key : {std::string_view(), category}) {
    if (auto found = until_.find(key); found != until_.end() && now < found->second) {
      return true;
    }
  }
  return false;
}

// ---- the client -------------------------------------------------------------------------------

struct CrashReporter::Shared {
  CrashReporterOptions options;
  Dsn dsn;
  std::string auth_header;
  // Built once in start(); the text form is spliced into each live event, while crash events embed
  // the object itself.
  Json contexts;
  std::string contexts_text;
  // Separate from `mutex`, so that rebuilding the image text does not hold up captures or the
  // transport thread.
  std::mutex images_mutex;
  std::vector<Image> cached_images;
  std::string cached_images_text;

  // Guards the queue, all four flags, the deadline and the breadcrumbs, and pairs with `changed`
  // for the transport thread and flush().
  std::mutex mutex;
  std::condition_variable changed;
  struct Item {
    std::string event_id;
    std::string event;                 // the event's JSON
    std::filesystem::path crash_file;  // removed once answered; empty for a live event
  };
  std::deque<Item> queue;
  bool sending = false;   // an item is out of the queue and under way
  bool closing = false;   // no more captures
  bool quitting = false;  // the transport thread ends once the item under way is done
  bool finished = false;  // the transport thread has ended
  // Set by close(); send() turns it into shorter request timeouts.
  std::chrono::steady_clock::time_point deadline;
  struct Breadcrumb {
    std::chrono::system_clock::time_point time;
    Severity level;
    std::string category;
    std::string message;
  };
  std::deque<Breadcrumb> breadcrumbs;  // kept plain: most records only add one and never go out
  // Atomic because sent_events() reads it without taking the mutex.
  std::atomic<std::size_t> sent{0};
  RateLimits limits;  // the transport thread's alone

  std::string scrub(std::string_view text) const { return without_home(text, options.home); }

  Json base_event(const std::string& event_id, Severity level,
                  std::chrono::system_clock::time_point time) const {
    return Json{{"event_id", event_id},
                {"timestamp", ingest::rfc3339(time)},
                {"platform", "native"},
                {"level", severity_name(level)},
                {"release", options.release},
                {"environment", options.environment},
                {"sdk", {{"name", sdk_name}, {"version", sdk_version}}}};
  }

  // code_id and the debug_id derived from it are added only when the image has a code id.
  Json debug_meta(const std::vector<Image>& images) const {
    Json list = Json::array();
    for (const auto& image : images) {
      Json entry = {{"type", "elf"},
                    {"code_file", scrub(image.code_file)},
                    {"image_addr", address_text(image.address)},
                    {"image_size", image.size}};
      if (!image.code_id.empty()) {
        entry["code_id"] = image.code_id;
        entry["debug_id"] = debug_id(image.code_id);
      }
      list.push_back(std::move(entry));
    }
    return {{"images", std::move(list)}};
  }

  // Frames from the innermost out, as the service wants them: caller first.
  static Json stacktrace(const std::vector<std::uintptr_t>& addresses) {
    Json frames = Json::array();
    for (auto address = addresses.rbegin(); address != addresses.rend(); ++address) {
      frames.push_back({{"instruction_addr", address_text(*address)}});
    }
    return {{"frames", std::move(frames)}};
  }

  // The debug_meta object of the loaded images as JSON text, made again only when the process has
  // loaded or unloaded an image since the last event: the parts of an event that rarely change
  // are written once.
  std::string images_text() {
    // Read outside the lock. A rebuild happens when the list differs from the cached one or when
    // no text has been made yet.
    auto images = loaded_images();
    std::lock_guard lock(images_mutex);
    if (images != cached_images || cached_images_text.empty()) {
      // The replace handler turns invalid UTF-8 into replacement characters instead of throwing.
      cached_images_text = debug_meta(images).dump(-1, ' ', false, Json::error_handler_t::replace);
      cached_images = std::move(images);
    }
    return cached_images_text;
  }

  // Puts the live parts of an event in and queues it; false when it was dropped.
  bool enqueue(Json event, const std::string& event_id) {
    {
      std::lock_guard lock(mutex);
      if (closing || queue.size() >= max_queued_events) {
        return false;  // before the work of the event, which a flood of errors must not pay for
      }
    }
    // Held only while copying the breadcrumbs. It is released during the dump so other captures
    // are not blocked.
    std::unique_lock lock(mutex);
    Json crumbs = Json::array();
    for (const auto& crumb : breadcrumbs) {
      crumbs.push_back({{"timestamp", ingest::rfc3339(crumb.time)},
                        {"type", "log"},
                        {"level", severity_name(crumb.level)},
                        {"category", crumb.category},
                        {"message", crumb.message}});
    }
    lock.unlock();
    event["breadcrumbs"] = {{"values", std::move(crumbs)}};
    // The dump ends in '}' because the event is an object, which makes the pop_back below remove
    // exactly that brace.
    std::string text = event.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.pop_back();  // the closing brace: the cached parts follow
    text += R"(,"contexts":)";
    text += contexts_text;
    text += R"(,"debug_meta":)";
    text += images_text();
    text += '}';
    lock.lock();
    // Checked again because close() or other captures may have changed the queue while it was
    // unlocked. Only now is the final size known.
    if (closing || queue.size() >= max_queued_events || text.size() > max_event_bytes) {
      return false;
    }
    queue.push_back({event_id, std::move(text), {}});
    // Wakes the transport thread and any flush() waiting on the same variable.
    changed.notify_all();
    return true;
  }

  std::string capture_message(Severity level, std::string_view logger, std::string_view message,
                              const std::vector<std::uintptr_t>& stack) {
    const std::string event_id = new_event_id();
    Json event = base_event(event_id, level, std::chrono::system_clock::now());
    event["logger"] = scrub(logger);
    event["message"] = {{"formatted", scrub(message)}};
    event["threads"] = {{"values", Json::array({{{"id", static_cast<std::int64_t>(gettid())},
                                                 {"current", true},
                                                 {"crashed", false},
                                                 {"stacktrace", stacktrace(stack)}}})}};
    // The id is returned whether or not enqueue kept the event.
    enqueue(std::move(event), event_id);
    return event_id;
  }

  void add_breadcrumb(Severity level, std::string_view category, std::string_view message,
                      std::chrono::system_clock::time_point time) {
    // A maximum of 0 turns breadcrumbs off before any scrubbing is done.
    if (options.max_breadcrumbs == 0) {
      return;
    }
    Breadcrumb crumb{time, level, scrub(category), scrub(message)};
    std::lock_guard lock(mutex);
    // With the default 100, the 101st breadcrumb pushes out the first, so at most the maximum are
    // kept.
    if (breadcrumbs.size() >= options.max_breadcrumbs) {
      breadcrumbs.pop_front();
    }
    breadcrumbs.push_back(std::move(crumb));
  }

  // The event of a crash file, or nothing when the file is not one.
  std::optional<std::string> event_of_crash_file(const std::filesystem::path& file) const {
    // A file that cannot be opened yields empty text, which parse_crash_file rejects.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto crash = parse_crash_file(text.str());
    if (!crash) {
      return std::nullopt;
    }
    Json event = base_event(new_event_id(), Severity::fatal,
                            std::chrono::system_clock::time_point(std::chrono::seconds(crash->time)));
    // Replaces options.release with the release recorded in the file.
    event["release"] = crash->release;
    const std::string name = signal_name(crash->signal);
    event["exception"] = {
        {"values", Json::array({{{"type", name},
                                 {"value", fmt::format("Fatal signal {} ({})", name, crash->signal)},
                                 {"mechanism",
                                  {{"type", "signalhandler"},
                                   {"handled", false},
                                   {"synthetic", true},
                                   {"meta", {{"signal", {{"number", crash->signal}, {"name", name}}}}}}},
                                 {"stacktrace", stacktrace(crash->frames)}}})}};
    event["extra"] = {{"thread", scrub(crash->thread)}};
    // The contexts describe the current system, but the images come from the maps saved in the
    // file, so addresses match the crashed process.
    event["contexts"] = contexts;
    event["debug_meta"] = debug_meta(images_from_maps(crash->maps));
    std::string dumped = event.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (dumped.size() > max_event_bytes) {
      return std::nullopt;
    }
    return dumped;
  }

  enum class Outcome { accepted, dropped, kept };

  // Sends one event; `kept` when it could not be delivered now (no answer, or held back by a rate
  // limit) and may be tried again later.
  Outcome send(const Item& item) {
    // While limited, nothing is posted and the item is reported as kept.
    const auto now = std::chrono::steady_clock::now();
    if (limits.is_limited("error", now)) {
      return Outcome::kept;
    }
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(request_timeout);
    {
      std::lock_guard lock(mutex);
      if (closing) {
        // At least 1 ms, so a deadline already passed still gives a positive timeout.
        timeout = std::max(std::chrono::milliseconds(1),
                           std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
      }
    }
    const std::string header = Json{{"event_id", item.event_id},
                                    {"dsn", dsn.text},
                                    {"sdk", {{"name", sdk_name}, {"version", sdk_version}}},
                                    {"sent_at", ingest::rfc3339(std::chrono::system_clock::now())}}
                                   .dump();
    // The envelope has three newline-terminated lines: the header, an item header giving the
    // event's byte length, and the event itself.
    std::string envelope = header;
    envelope += '\n';
    envelope += Json{{"type", "event"}, {"length", item.event.size()}}.dump();
    envelope += '\n';
    envelope += item.event;
    envelope += '\n';
    auto answer = ingest::post(
        dsn.envelope_url(), {auth_header, "Content-Type: application/x-sentry-envelope"}, envelope, timeout);
    // No answer, e.g. a network failure or timeout, leaves the item to be tried again.
    if (!answer) {
      return Outcome::kept;
    }
    // Limits are updated from every answer, including accepted ones, before the status is judged.
    limits.update(answer->status, answer->retry_after, answer->sentry_rate_limits,
                  std::chrono::steady_clock::now());
    if (answer->status >= 200 && answer->status < 300) {
      sent.fetch_add(1);
      return Outcome::accepted;
    }
    // A 429 is kept, while any other non-2xx status drops the event.
    return answer->status == 429 ? Outcome::kept : Outcome::dropped;
  }

  void send_crash_files() {
    // Crash files are posted one by one on the transport thread before the queue is served.
    if (options.crash_folder.empty()) {
      return;
    }
    for (const auto& file : pending_crash_files(options.crash_folder)) {
      {
        std::lock_guard lock(mutex);
        // Checked between files, so close() can stop this loop after the file being sent.
        if (quitting) {
          return;
        }
      }
      auto event = event_of_crash_file(file);
      std::error_code ignored;
      if (!event) {
        std::filesystem::remove(file, ignored);  // never readable: it would come back at every start
        continue;
      }
      // event_of_crash_file makes the id inside the event, so it is read back from the text.
      // Parsing without exceptions avoids throwing on this thread.
      const std::string event_id = Json::parse(*event, nullptr, false).value("event_id", std::string());
      // The file is removed when the service accepted or dropped the event. A kept file stays for
      // the next start.
      if (send(Item{event_id, std::move(*event), file}) != Outcome::kept) {
        std::filesystem::remove(file, ignored);
      }
    }
  }

  // Starts with `sending` set, so that a flush waits for the crash files too.
  void run() {
    send_crash_files();
    std::unique_lock lock(mutex);
    // start() set `sending`; it is cleared only after the crash files, which makes an early
    // flush() wait for them.
    sending = false;
    changed.notify_all();
    for (;;) {
      changed.wait(lock, [&] { return quitting || !queue.empty(); });
      if (quitting) {
        break;
      }
      // The item leaves the queue while `sending` is set, so flush() still counts it as work until
      // send() returns.
      Item item = std::move(queue.front());
      queue.pop_front();
      sending = true;
      lock.unlock();
      send(item);
      lock.lock();
      sending = false;
      changed.notify_all();
    }
    // Lets flush() return at once, since no more items will be sent.
    finished = true;
    changed.notify_all();
  }
};

namespace {

Severity severity_of(spdlog::level::level_enum level) {
  // critical maps to error, not fatal. trace, debug and anything else map to debug and are ignored
  // by the adapter.
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return Severity::error;
    case spdlog::level::warn: return Severity::warning;
    case spdlog::level::info: return Severity::info;
    default: return Severity::debug;
  }
}

// Turns log records into reports through the shared state it holds. Holding it keeps that state
// alive while the logger keeps the sink.
class LogAdapter final : public spdlog::sinks::sink {
 public:
  explicit LogAdapter(std::shared_ptr<CrashReporter::Shared> shared) : shared_(std::move(shared)) {}

  void log(const spdlog::details::log_msg& msg) override {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    const std::string_view text(msg.payload.data(), msg.payload.size());
    switch (const Severity level = severity_of(msg.level)) {
      case Severity::error: shared_->capture_message(level, target, text, capture_stack(1)); break;
      case Severity::warning:
      case Severity::info:
        shared_->add_breadcrumb(level, target, text,
                                std::chrono::time_point_cast<std::chrono::system_clock::duration>(msg.time));
        break;
      case Severity::fatal:
      // Debug records are dropped; severity_of never returns fatal.
      case Severity::debug: break;
    }
  }
  // Nothing is buffered, and the raw payload is used, so flush, pattern and formatter have nothing
  // to do.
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
    // A success value holding no client, unlike the error returned below.
    return nullptr;
  }
  auto dsn = parse_dsn(options.dsn);
  if (!dsn) {
    return std::unexpected(dsn.error());
  }
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->dsn = std::move(*dsn);
  shared->auth_header =
      fmt::format("X-Sentry-Auth: Sentry sentry_version=7, sentry_client={}/{}, sentry_key={}", sdk_name,
                  sdk_version, shared->dsn.public_key);
  shared->contexts = contexts();
  shared->contexts_text = shared->contexts.dump();
  // Set before the thread exists, so a flush() right after start() already waits for the crash
  // files.
  shared->sending = true;
  // The lambda holds its own copy of `shared`, so the state lives until the detached thread ends,
  // even after the client is destroyed.
  std::thread([shared] {
    pthread_setname_np(pthread_self(), "zelvo-crash");
    shared->run();
  }).detach();
  return std::unique_ptr<CrashReporter>(new CrashReporter(std::move(shared)));
}

CrashReporter::CrashReporter(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), sink_(std::make_shared<LogAdapter>(shared_)) {}

CrashReporter::~CrashReporter() {
  // Does not join the detached thread; close() only asks it to quit.
  close();
}

void CrashReporter::add_breadcrumb(Severity level, std::string_view category, std::string_view message,
                                   std::chrono::system_clock::time_point time) {
  shared_->add_breadcrumb(level, category, message, time);
}

std::string CrashReporter::capture_message(Severity level, std::string_view logger,
                                           std::string_view message) {
  return shared_->capture_message(level, logger, message, capture_stack(1));
}

std::string CrashReporter::capture_panic(const PanicInfo& info) {
  const std::string event_id = new_event_id();
  Json event = shared_->base_event(event_id, Severity::fatal, std::chrono::system_clock::now());
  event["exception"] = {
      {"values", Json::array({{{"type", "panic"},
                               {"value", shared_->scrub(info.message)},
                               {"mechanism", {{"type", "panic"}, {"handled", false}}},
                               {"stacktrace",
                                Shared::stacktrace(info.stack.empty() ? capture_stack(1) : info.stack)}}})}};
  event["extra"] = {{"location", shared_->scrub(fmt::format("{}:{}:{}", info.file, info.line, info.column))}};
  shared_->enqueue(std::move(event), event_id);
  return event_id;
}

bool CrashReporter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  // False when the timeout passes first. The `finished` flag also ends the wait.
  return shared_->changed.wait_for(
      lock, timeout, [&] { return shared_->finished || (shared_->queue.empty() && !shared_->sending); });
}

void CrashReporter::close() {
  {
    std::lock_guard lock(shared_->mutex);
    // A second call returns at once, so the destructor after an explicit close() does nothing.
    if (shared_->closing) {
      return;
    }
    shared_->closing = true;
    // Set before flush() so that send() already shortens its request timeouts to this deadline.
    shared_->deadline = std::chrono::steady_clock::now() + shared_->options.shutdown_timeout;
  }
  flush(shared_->options.shutdown_timeout);
  std::lock_guard lock(shared_->mutex);
  // Set after the flush wait. The thread leaves its loop at its next wake-up and does not start
  // another queued item.
  shared_->quitting = true;
  shared_->changed.notify_all();
}

std::shared_ptr<spdlog::sinks::sink> CrashReporter::log_sink() {
  return sink_;
}

std::size_t CrashReporter::sent_events() const {
  return shared_->sent.load();
}

}  // namespace zelvo::telemetry
