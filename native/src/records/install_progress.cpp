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
  const auto& fields = install_progress_fields;
  nlohmann::ordered_json value;
  value[fields[0].name] = progress.current_downloaded;
  value[fields[1].name] = progress.total_size;
  value[fields[2].name] = fmt_install_progress_state(progress.state);
  value[fields[3].name] = progress.file;
  value[fields[4].name] = progress.total_size_remaining;
  return dump_json(value);
}

}  // namespace zelvo::records
