/*
 * Wires the crash reporter and the usage client into the process. Construction starts each client
 * whose setting is present and registers its failure hook; when either client starts, it also
 * installs a terminate handler. start_sending adds a periodic send task, and finish drains and
 * closes the clients at exit. The terminate handler takes no arguments, so it reaches the crash
 * reporter through atomic globals.
 */
#include "app/telemetry.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <utility>

#include "net/runtime.hpp"
#include "platform/known_folders.hpp"
#include "reporting/crash_reporter.hpp"
#include "reporting/usage_client.hpp"
#include "telemetry/crash_signals.hpp"
#include "telemetry/log.hpp"
#include "telemetry/panic.hpp"
#include "telemetry/privacy.hpp"
#include "zelvo/product.hpp"

namespace zelvo::app {

namespace {

// This bounds each periodic send of queued usage events; the panic send and the final send use the
// configured waits instead.
constexpr std::chrono::seconds usage_request_timeout{30};

// The crash reporter that the std::terminate handler gives its last seconds to, and how long.
std::atomic<std::shared_ptr<reporting::CrashReporter>> terminate_reporter;
// The wait is kept as a plain count so the atomic holds an integer; it is set to the close wait
// once crash reporting starts.
std::atomic<std::chrono::milliseconds::rep> terminate_wait{2000};

[[noreturn]] void on_terminate() {
  // Only the first thread to reach terminate reports and flushes; any later one goes straight to
  // abort, so one failure is not reported twice.
  static std::atomic<bool> terminating{false};
  if (!terminating.exchange(true)) {
    if (std::current_exception()) {
      telemetry::report_current_exception();
    } else {
      telemetry::report_panic(
          telemetry::PanicInfo{"std::terminate called without an active exception", "<unknown>", 0, 0});
    }
    if (auto crash = terminate_reporter.load()) {
      crash->flush(std::chrono::milliseconds(terminate_wait.load()));
    }
  }
  // Reported already: the abort that ends the process leaves no crash file behind.
  telemetry::suppress_fatal_signal_reports();
  std::abort();
}

asio::awaitable<void> usage_loop(net::Runtime& runtime, std::shared_ptr<reporting::UsageClient> client,
                                 std::chrono::milliseconds period) {
  for (;;) {
    co_await net::Runtime::sleep_for(period);
    // The blocking send is handed to runtime.blocking and awaited, so sends never overlap and each
    // next period starts after the previous send ends.
    co_await runtime.blocking([&client] {
      client->send_queued(usage_request_timeout);
      return true;
    });
  }
}

}  // namespace

const std::string& init_release_name() {
  static const std::string name(product::release);
  return name;
}

struct Telemetry::Impl {
  TelemetrySettings settings;
  std::shared_ptr<reporting::CrashReporter> crash;
  std::shared_ptr<reporting::UsageClient> usage;
};

Telemetry::Telemetry(const TelemetrySettings& settings, telemetry::UsageQueue& usage)
    : impl_(std::make_unique<Impl>()) {
  impl_->settings = settings;
  const bool on = !settings.sentry_dsn.empty() || !settings.aptabase_app_key.empty();
  // The home folder is looked up only when at least one client may use it.
  const std::string home = on ? telemetry::home_folder() : std::string();

  if (!settings.sentry_dsn.empty()) {
    const auto data = platform::local_app_data();
    // Without a local application data folder, the path stays empty: the reporter still starts,
    // but no fatal-signal handlers are installed.
    const auto folder = data ? *data / product::identifier / "crash-reports" : std::filesystem::path();
    auto started = reporting::CrashReporter::start(reporting::CrashReporterOptions{
        .dsn = settings.sentry_dsn,
        .release = init_release_name(),
        .shutdown_timeout = settings.close_wait,
        .crash_folder = folder,
        .home = home,
    });
    if (!started) {
      log::warn(log::target::launcher, "{}; crash reports are not sent", started.error());
    } else {
      impl_->crash = std::move(*started);
      log::install(impl_->crash->log_sink());
      if (!folder.empty() && !telemetry::install_fatal_signal_handlers(folder, init_release_name())) {
        log::warn(log::target::launcher, "crashes by signal are not reported: no folder for their reports");
      }
      telemetry::add_panic_hook(
          [crash = impl_->crash](const telemetry::PanicInfo& info) { crash->capture_panic(info); });
      terminate_reporter.store(impl_->crash);
      terminate_wait.store(settings.close_wait.count());
    }
  }

  if (!settings.aptabase_app_key.empty()) {
    auto made = reporting::UsageClient::make(
        reporting::UsageClientOptions{settings.aptabase_app_key, settings.aptabase_host,
                                      std::string(product::version), home},
        usage);
    if (!made) {
      log::warn(log::target::launcher, "{}; usage events are not sent", made.error());
    } else {
      impl_->usage = std::move(*made);
      // Added after crash reporting's hook, so it runs first: the event "panic" goes out, then the
      // crash report is captured.
      telemetry::add_panic_hook(
          [usage = impl_->usage, wait = settings.panic_wait](const telemetry::PanicInfo& info) {
            reporting::track_panic_event(*usage, info, info.message);
            usage->send_queued(wait);
          });
    }
  }

  // The handler is installed only when a client started; when both settings are empty or unusable,
  // std::terminate keeps its previous behaviour.
  if (impl_->crash || impl_->usage) {
    std::set_terminate(on_terminate);
  }
}

Telemetry::~Telemetry() = default;

void Telemetry::start_sending(net::Runtime& runtime) {
  if (impl_->usage) {
    runtime.spawn(usage_loop(runtime, impl_->usage, impl_->settings.usage_send_period));
  }
}

void Telemetry::finish() {
  if (impl_->usage) {
    // Queued usage events are sent before crash reporting closes, each step bounded by the close
    // wait, so events from the last moments go out first.
    impl_->usage->send_queued(impl_->settings.close_wait);
  }
  if (impl_->crash) {
    impl_->crash->close();
  }
}

bool Telemetry::crash_reporting() const {
  return impl_->crash != nullptr;
}

bool Telemetry::usage_analytics() const {
  return impl_->usage != nullptr;
}

}  // namespace zelvo::app
