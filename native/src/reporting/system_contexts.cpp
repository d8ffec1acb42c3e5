/*
 * Builds the Sentry "os" and "device" contexts from uname, os-release and sysconf. Each optional
 * field is added only when its source gives a value, so a failing call leaves the key out rather
 * than writing an empty string or a zero.
 */
#include "reporting/system_contexts.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/os_release.hpp"

namespace zelvo::reporting {

using Json = nlohmann::ordered_json;

Json system_contexts() {
  Json os = {{"type", "os"}, {"name", "Linux"}};
  utsname system{};
  if (uname(&system) == 0) {
    os["kernel_version"] = system.release;
  }
  const auto release = platform::os_release();
  const auto put = [&](const char* key, const char* field) {
    if (auto found = release.find(field); found != release.end()) {
      os[key] = found->second;
    }
  };
  put("version", "VERSION_ID");
  put("distribution_name", "ID");
  // VERSION_ID feeds both "version" and "distribution_version".
  put("distribution_version", "VERSION_ID");
  put("distribution_pretty_name", "PRETTY_NAME");
  Json device = {{"type", "device"}, {"family", "Desktop"}};
  // `system` was zero-initialised, so when uname fails the machine string stays empty and "arch"
  // is left out.
  if (system.machine[0] != '\0') {
    device["arch"] = system.machine;
  }
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    // Both factors are widened to 64 bits before multiplying: 4194304 pages of 4096 bytes give
    // 17179869184, which is too large for 32 bits.
    device["memory_size"] = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }
  // hardware_concurrency returns 0 when the count is unknown; max makes the reported count at
  // least 1.
  device["processor_count"] = std::max(1U, std::thread::hardware_concurrency());
  return {{"os", std::move(os)}, {"device", std::move(device)}};
}

}  // namespace zelvo::reporting
