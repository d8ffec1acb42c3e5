// zelvo-invoke NAME [JSON-ARGS]: runs one command through the launcher's dispatcher and runtime
// without a window, for development and tests. Prints each event the command emits as
// {"event":NAME,"payload":VALUE} and then its reply as {"ok":VALUE} or {"err":VALUE}, one JSON
// line each on standard output; exits 0 once the reply is printed. The log goes to standard error.
//
// ZELVO_US_MIRROR, ZELVO_EU_MIRROR and ZELVO_MASTER_SERVER override the built-in endpoints, and
// the telemetry settings of app/endpoints.hpp turn crash reporting and usage analytics on as in the
// launcher: a failure (force_panic) is reported to both before the program ends with status 101.

#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "app/endpoints.hpp"
#include "app/telemetry.hpp"
#include "net/runtime.hpp"
#include "records/arguments.hpp"
#include "records/quoted.hpp"
#include "telemetry/log.hpp"
#include "telemetry/panic.hpp"
#include "telemetry/usage_queue.hpp"

namespace {

using namespace zelvo;

// Prints what the command sends to its window, one line at a time, and hands over the reply.
class PrintingWindow final : public app::Window {
 public:
  void respond(const app::Reply& reply, app::CallbackId, app::CallbackId) override {
    print(std::string(reply.ok ? "{\"ok\":" : "{\"err\":") + reply.value + "}");
    replied_.set_value();
  }

  bool emit(std::string_view event, std::string_view json_payload) override {
    print("{\"event\":" + records::json_quoted(event) + ",\"payload\":" + std::string(json_payload) + "}");
    return true;
  }

  std::future<void> replied() { return replied_.get_future(); }

 private:
  void print(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  std::mutex mutex_;
  std::promise<void> replied_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s NAME [JSON-ARGS]\n", argv[0]);
    return 2;
  }
  const std::string arguments = argc == 3 ? argv[2] : "{}";
  if (auto parsed = records::Arguments::parse(arguments); !parsed) {
    std::fprintf(stderr, "%s: %s\n", argv[0], parsed.error().c_str());
    return 2;
  }

  log::install();
  telemetry::UsageQueue usage;
  app::Telemetry reporting(app::configured_telemetry(), usage);
  net::Runtime runtime(0, net::Runtime::default_blocking_threads, app::configured_http_limits());
  const app::CommandContext context{runtime, app::configured_endpoints()};
  reporting.start_sending(runtime);

  auto window = std::make_shared<PrintingWindow>();
  auto replied = window->replied();
  try {
    app::dispatch_command(app::Invocation(argv[1], arguments, window, 1, 2), context);
  } catch (...) {
    telemetry::report_current_exception();
    reporting.finish();
    return 101;
  }
  replied.wait();
  reporting.finish();
  return 0;
}
