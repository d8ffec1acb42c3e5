// zelvo-invoke NAME [JSON-ARGS]: runs one command through the launcher's command table and runtime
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

#include "app/commands.hpp"
#include "app/endpoints.hpp"
#include "app/telemetry.hpp"
#include "bridge/command_table.hpp"
#include "net/runtime.hpp"
#include "records/arguments.hpp"
#include "records/quoted.hpp"
#include "telemetry/log.hpp"
#include "telemetry/panic.hpp"
#include "telemetry/usage_queue.hpp"

namespace {

using namespace zelvo;

// Prints what the command sends to its page, one line at a time, and hands over the reply.
class PrintingPage final : public bridge::Page {
 public:
  void respond(const bridge::Reply& reply, bridge::CallbackId, bridge::CallbackId) override {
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
  auto arguments = records::Arguments::parse(argc == 3 ? argv[2] : "{}");
  if (!arguments) {
    std::fprintf(stderr, "%s: %s\n", argv[0], arguments.error().c_str());
    return 2;
  }

  log::install();
  telemetry::UsageQueue usage;
  app::Telemetry reporting(app::configured_telemetry(), usage);
  net::Runtime runtime(0, net::Runtime::default_blocking_threads, app::configured_http_limits());
  const app::CommandContext context{runtime, app::configured_endpoints()};
  reporting.start_sending(runtime);

  bridge::CommandTable table;
  table.add(app::commands(context));
  auto page = std::make_shared<PrintingPage>();
  auto replied = page->replied();
  try {
    table.dispatch(bridge::Call(argv[1], std::move(arguments), page, 1, 2));
  } catch (...) {
    telemetry::report_current_exception();
    reporting.finish();
    return 101;
  }
  replied.wait();
  reporting.finish();
  return 0;
}
