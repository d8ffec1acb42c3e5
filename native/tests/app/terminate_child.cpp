// A program that starts telemetry as the launcher does, from the environment's settings, and then
// lets an exception end a thread: the child process of the std::terminate test.
#include <stdexcept>
#include <thread>

#include "app/endpoints.hpp"
#include "app/telemetry.hpp"
#include "telemetry/log.hpp"
#include "telemetry/usage_queue.hpp"

int main() {
  zelvo::log::install();
  zelvo::telemetry::UsageQueue queue;
  zelvo::app::Telemetry reporting(zelvo::app::configured_telemetry(), queue);
  std::thread([] { throw std::runtime_error("the worker failed"); }).join();
  return 0;
}
