#pragma once

#include "app/invocation.hpp"
#include "core/endpoints.hpp"

namespace zelvo::net {
class Runtime;
}

namespace zelvo::app {

// What command tasks need besides their invocation. It must outlive every task started with it.
struct CommandContext {
  net::Runtime& runtime;
  core::Endpoints endpoints;
};

// The command channel's one entry point; call it on the main thread, once per invocation.
// launch_zelvo, find_game_install_location and get_host_os are answered here, on the calling
// thread; the other known commands are started as tasks on the runtime, and this returns before
// any of their arguments is read. force_panic raises the failure "Force panicked!" (a
// telemetry::Panic) out of this call and leaves the invocation unanswered; the caller's boundary
// reports it. Any other name is answered "command {name} not found".
void dispatch_command(Invocation invocation, const CommandContext& context);

}  // namespace zelvo::app
