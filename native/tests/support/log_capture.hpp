#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telemetry/log.hpp"

namespace zelvo::test {

// Installs itself as the log's extra sink and records every record that passes the filter, as
// "LEVEL target: message" ("INFO zelvo_launcher: h1_mp64_ship.exe exists in path? true").
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { log::install(sink_); }
  ~LogCapture() { log::install(); }

  std::vector<std::string> lines() {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mutex;
    std::vector<std::string> lines;

    void sink_it_(const spdlog::details::log_msg& msg) override {
      static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "CRITICAL", "OFF"};
      std::lock_guard lock(lines_mutex);
      lines.push_back(std::string(names[msg.level]) + " " +
                      std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                      std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace zelvo::test
