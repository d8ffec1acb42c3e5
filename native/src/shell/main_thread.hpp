#pragma once

#include <glib.h>

#include <functional>
#include <utility>

#include "telemetry/panic.hpp"

namespace zelvo::shell {

// Runs `work` on the GTK main loop: at once when the caller is the main loop's own thread, else
// queued behind what was queued before (so replies and events keep their order). A failure that
// escapes `work` is reported there. Work queued after the main loop has ended never runs.
inline void invoke_on_main(std::function<void()> work) {
  using Work = std::function<void()>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer queued) -> gboolean {
        try {
          (*static_cast<Work*>(queued))();
        } catch (...) {
          telemetry::report_current_exception();
        }
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer queued) { delete static_cast<Work*>(queued); });
}

}  // namespace zelvo::shell
