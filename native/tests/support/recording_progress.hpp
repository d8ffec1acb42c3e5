#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.hpp"

namespace zelvo::test {

// A progress emitter that records every record it is given, and can be told to refuse them.
class RecordingProgress final : public core::ProgressEmitter {
 public:
  std::expected<void, std::string> emit(const records::InstallProgress& progress) override {
    std::lock_guard lock(mutex_);
    if (refusal_) {
      return std::unexpected(*refusal_);
    }
    records_.push_back(progress);
    return {};
  }

  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
    refusal_.reset();
  }

  void refuse_with(std::string text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
  }

  std::vector<records::InstallProgress> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

  // The records of one state.
  std::vector<records::InstallProgress> records_in(records::InstallProgressState state) {
    std::vector<records::InstallProgress> found;
    for (const auto& record : records()) {
      if (record.state == state) {
        found.push_back(record);
      }
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<records::InstallProgress> records_;
  std::optional<std::string> refusal_;
};

}  // namespace zelvo::test
