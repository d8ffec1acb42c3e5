/*
 * Turns failures into reports. A Panic records its source location and the raising thread's stack
 * when it is built. A catch boundary turns whatever it caught into a PanicInfo. report_panic hands
 * that PanicInfo to each installed hook, newest first, then prints one message to standard error.
 * Hooks live in a function-local vector behind one mutex, and reporting runs a copy taken under
 * the lock, so a hook may itself add hooks or report without deadlocking.
 */
#include "telemetry/panic.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "telemetry/stack_trace.hpp"

namespace zelvo::telemetry {

namespace {

std::mutex hooks_mutex;
std::vector<PanicHook>& hooks() {
  static std::vector<PanicHook> installed;
  return installed;
}

std::string thread_name() {
  char name[32] = {};
  // A failing call or an empty name both give "<unnamed>".
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') {
    return name;
  }
  return "<unnamed>";
}

PanicInfo info_from(const Panic& failure) {
  const auto& where = failure.where();
  return PanicInfo{failure.what(), where.file_name(), static_cast<unsigned>(where.line()),
                   static_cast<unsigned>(where.column()), failure.stack()};
}

}  // namespace

// capture_stack(1) also drops this constructor's frame, so the stack starts at whoever built the
// Panic, which is panic() when raised through it.
Panic::Panic(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where), stack_(capture_stack(1)) {}

void panic(const std::string& message, std::source_location where) {
  throw Panic(message, where);
}

void add_panic_hook(PanicHook hook) {
  std::lock_guard lock(hooks_mutex);
  hooks().push_back(std::move(hook));
}

void report_current_exception() {
  try {
    // Rethrows the exception being handled so the catch clauses can sort it; with no exception
    // active the language calls std::terminate.
    throw;
  } catch (const Panic& failure) {
    report_panic(info_from(failure));
  } catch (const std::exception& failure) {
    report_panic(PanicInfo{failure.what(), "<unknown>", 0, 0, {}});
  } catch (...) {
    report_panic(PanicInfo{"Any { .. }", "<unknown>", 0, 0, {}});
  }
}

void report_panic(const PanicInfo& info) {
  std::vector<PanicHook> snapshot;
  {
    std::lock_guard lock(hooks_mutex);
    snapshot = hooks();
  }
  // Hooks are appended, so walking backwards runs the newest first.
  for (auto hook = snapshot.rbegin(); hook != snapshot.rend(); ++hook) {
    try {
      (*hook)(info);
    } catch (...) {  // NOLINT(bugprone-empty-catch): dropped on purpose, as said below
      // A failing hook must not stop the report.
    }
  }
  auto text = fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", thread_name(), info.file, info.line,
                          info.column, info.message);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace zelvo::telemetry
