#pragma once

#include <nlohmann/json.hpp>

// What every crash-report event tells about the machine: the "os" context (kernel version,
// distribution from os-release) and the "device" context (architecture, memory, processor count).
// No host name, which may be the user's.
namespace zelvo::reporting {

// {"os": {...}, "device": {...}}, read once per call from the system.
nlohmann::ordered_json system_contexts();

}  // namespace zelvo::reporting
