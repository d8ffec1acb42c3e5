#pragma once

#include <expected>
#include <string>

#include "records/install_progress.hpp"

namespace zelvo::core {

// Where an install sends its progress records: the window that asked for the install. Called on
// the install's thread; an error ends the install with that text.
class ProgressEmitter {
 public:
  virtual ~ProgressEmitter() = default;
  virtual std::expected<void, std::string> emit(const records::InstallProgress& progress) = 0;
};

}  // namespace zelvo::core
