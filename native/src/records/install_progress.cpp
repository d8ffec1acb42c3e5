#include "records/install_progress.hpp"

#include <nlohmann/json.hpp>

#include "records/json_text.hpp"

namespace zelvo::records {

std::string_view fmt_install_progress_state(InstallProgressState state) {
  switch (state) {
    case InstallProgressState::Downloading: return "Downloading";
    case InstallProgressState::Extracting: return "Extracting";
    case InstallProgressState::Done: return "Done";
  }
  return "Done";
}

std::string serialize_install_progress(const InstallProgress& progress) {
  nlohmann::ordered_json value;
  value["current_downloaded"] = progress.current_downloaded;
  value["total_size"] = progress.total_size;
  value["state"] = fmt_install_progress_state(progress.state);
  value["file"] = progress.file;
  value["total_size_remaining"] = progress.total_size_remaining;
  return dump_json(value);
}

}  // namespace zelvo::records
