#pragma once

#include <glib.h>

namespace zelvo::platform {

// Makes `context` the calling thread's default for the life of the object, so that GLib objects
// created meanwhile deliver their events to it.
class ThreadDefaultContext {
 public:
  explicit ThreadDefaultContext(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

  // Handles every event that has arrived, without waiting for more.
  void dispatch_pending() const {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

 private:
  GMainContext* context_;
};

}  // namespace zelvo::platform
