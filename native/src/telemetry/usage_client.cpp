/*
 * Turns queued usage events into Aptabase requests. make checks the key through usage_host and
 * builds the endpoint, and the constructor fixes the system properties once as JSON text.
 * send_queued takes the whole queue and posts it in batches through body. body stamps each event
 * with session_id and strips the home folder from its properties. send_queued then returns the
 * events from the first unsent batch onward to the front of the queue. Sending is serialized by a
 * timed mutex and the session state by its own mutex.
 */
#include "telemetry/usage_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/os_release.hpp"
#include "telemetry/ingest_http.hpp"
#include "telemetry/privacy.hpp"
#include "zelvo/product.hpp"

namespace zelvo::telemetry {

using Json = nlohmann::ordered_json;

namespace {

// Events per request.
constexpr std::size_t batch_size = 25;
const std::string sdk_version = fmt::format("zelvo-aptabase@{}", product::version);
// The idle time after which session_id starts a new session.
constexpr auto session_idle_limit = std::chrono::hours(1);

// Truncates to `limit` bytes.
std::string cut(std::string text, std::size_t limit) {
  if (text.size() > limit) {
    text.resize(limit);
  }
  return text;
}

// "en_US.UTF-8" gives "en-US"; "C" and "POSIX" give "en-US", as the system's default.
std::string locale() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    std::string text(value);
    // Drops the encoding and modifier: "en_US.UTF-8" gives "en_US", and "de_DE@euro" gives
    // "de_DE".
    text = text.substr(0, text.find_first_of(".@"));
    // "C" or "POSIX" ends the search even when a later variable is set, giving the default.
    if (text == "C" || text == "POSIX") {
      break;
    }
    std::replace(text.begin(), text.end(), '_', '-');
    // Kept to at most 10 characters.
    return cut(text, 10);
  }
  return "en-US";
}

std::pair<std::string, std::string> os_name_and_version() {
  const auto release = platform::os_release();
  const auto name = release.find("NAME");
  const auto version = release.find("VERSION_ID");
  // A missing NAME gives "Linux" and a missing VERSION_ID an empty version; each value is kept to
  // at most 30 characters.
  return {cut(name != release.end() ? name->second : "Linux", 30),
          cut(version != release.end() ? version->second : "", 30)};
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::expected<std::string, std::string> usage_host(std::string_view app_key, std::string_view host) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("the usage-analytics key {} is not usable: {}", app_key, why));
  };
  // A-{region}-{digits}
  const auto second_dash = app_key.find('-', 2);
  // The second dash is searched from index 2, so "A-EU-123" finds it at 4 and the region is "EU".
  // The part after it must be a non-empty run of digits.
  if (!app_key.starts_with("A-") || second_dash == std::string_view::npos ||
      !all_digits(app_key.substr(second_dash + 1))) {
    return fail("it is not of the form A-{region}-{digits}");
  }
  const std::string_view region = app_key.substr(2, second_dash - 2);
  std::string base;
  if (region == "SH") {
    if (host.empty()) {
      return fail("a self-hosted key needs the host setting");
    }
    base = std::string(host);
  } else if (region == "EU") {
    base = "https://eu.aptabase.com";
  } else if (region == "US") {
    base = "https://us.aptabase.com";
  } else {
    return fail("its region is unknown");
  }
  // A host ending in "/" would otherwise give "//api/v0/events" once the path is appended.
  while (base.ends_with('/')) {
    base.pop_back();
  }
  return base;
}

std::expected<std::unique_ptr<UsageClient>, std::string> UsageClient::make(UsageClientOptions options,
                                                                           UsageQueue& queue) {
  if (options.app_key.empty()) {
    // A null client inside a value, not an error: analytics is simply off.
    return nullptr;
  }
  auto host = usage_host(options.app_key, options.host);
  if (!host) {
    return std::unexpected(host.error());
  }
  return std::unique_ptr<UsageClient>(new UsageClient(std::move(options), *host + "/api/v0/events", queue));
}

UsageClient::UsageClient(UsageClientOptions options, std::string endpoint, UsageQueue& queue)
    : options_(std::move(options)), endpoint_(std::move(endpoint)), queue_(queue) {
  const auto [os_name, os_version] = os_name_and_version();
  // Kept as text and parsed again in body for each request.
  system_props_ = Json{
      {"locale", locale()},
      {"osName", os_name},
      {"osVersion", os_version},
      {"isDebug", false},
      {"appVersion", options_.app_version},
      {"appBuildNumber", ""},
      {"sdkVersion",
       sdk_version}}.dump();
}

void UsageClient::track(std::string name, std::string props) {
  queue_.track(std::move(name), std::move(props));
}

std::string UsageClient::session_id(std::chrono::system_clock::time_point time) {
  std::lock_guard lock(session_mutex_);
  // A new id is drawn on the first call or after more than an hour's gap: events at 10:00 and then
  // 11:00:01 fall into two sessions.
  if (session_.empty() || time - last_event_ > session_idle_limit) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // The random part is zero-padded to 8 digits: 1000 seconds and the draw 42 give
    // "100000000042".
    session_ = fmt::format("{}{:08}", seconds, random() % 100000000);
  }
  // The max keeps an event older than the latest one from moving the idle clock back.
  last_event_ = std::max(last_event_, time);
  return session_;
}

std::string UsageClient::body(const std::vector<UsageEvent>& events) {
  const Json system = Json::parse(system_props_);
  Json array = Json::array();
  for (const auto& event : events) {
    // Parsing without exceptions turns malformed text into a discarded value, which the object
    // check replaces with {}.
    Json props = Json::parse(without_home(event.props, options_.home), nullptr, false);
    if (!props.is_object()) {
      props = Json::object();
    }
    array.push_back({{"timestamp", ingest::rfc3339(event.time)},
                     {"sessionId", session_id(event.time)},
                     {"eventName", cut(event.name, 60)},
                     {"systemProps", system},
                     {"props", std::move(props)}});
  }
  // The replace handler substitutes invalid UTF-8 instead of throwing while dumping.
  return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void UsageClient::send_queued(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock turn(sending_, std::defer_lock);
  // The deadline is fixed before waiting, so time spent waiting for another sender counts against
  // this call.
  if (!turn.try_lock_for(timeout)) {
    return;
  }
  std::vector<UsageEvent> events = queue_.take_all();
  std::size_t from = 0;
  while (from < events.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Out of time: this batch and those after it go back to the queue below.
    if (left <= std::chrono::milliseconds(0)) {
      break;
    }
    const std::size_t to = std::min(events.size(), from + batch_size);
    const std::vector<UsageEvent> batch(events.begin() + static_cast<std::ptrdiff_t>(from),
                                        events.begin() + static_cast<std::ptrdiff_t>(to));
    auto answer = ingest::post(endpoint_, {"App-Key: " + options_.app_key, "Content-Type: application/json"},
                               body(batch), left);
    // No answer or a 5xx stops here and keeps this batch for later; any other status counts the
    // batch as delivered.
    if (!answer || answer->status >= 500) {
      break;
    }
    from = to;
  }
  // put_back places these events ahead of any tracked since take_all, so the oldest go first next
  // time.
  if (from < events.size()) {
    queue_.put_back(
        std::vector<UsageEvent>(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(from)),
                                std::make_move_iterator(events.end())));
  }
}

void track_panic_event(UsageClient& client, const PanicInfo& info, std::string_view message) {
  const std::string text = fmt::format("{} ({}:{}:{})", message, info.file, info.line, info.column);
  // The replace handler keeps a message with invalid UTF-8 from throwing while the report is being
  // built.
  client.track("panic", Json{{"info", text}}.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace zelvo::telemetry
