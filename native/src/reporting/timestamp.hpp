#pragma once

#include <chrono>
#include <string>

// The time format that both ingest services read.
namespace zelvo::reporting {

// `time` in UTC as RFC 3339 with milliseconds: "2026-05-01T09:30:00.123Z".
std::string rfc3339(std::chrono::system_clock::time_point time);

}  // namespace zelvo::reporting
