/*
 * Turns an install progress record into the event's JSON text by pairing each value with its key
 * from install_progress_fields by position, and names each state as text.
 */
#include "records/install_progress.hpp"

#include <cstddef>

#include "records/quoted.hpp"

namespace zelvo::records {

std::string_view fmt_install_progress_state(InstallProgressState state) {
  switch (state) {
    case InstallProgressState::Downloading: return "Downloading";
    case InstallProgressState::Extracting: return "Extracting";
    case InstallProgressState::Done: return "Done";
  }
  // Reached only for a value outside the three named states.
  return "Done";
}

std::string serialize_install_progress(const InstallProgress& progress) {
  // Keep this order matched to install_progress_fields: values[i] is written under
  // install_progress_fields[i].name.
  const std::array<std::string, install_progress_fields.size()> values{
      std::to_string(progress.current_downloaded), std::to_string(progress.total_size),
      json_quoted(fmt_install_progress_state(progress.state)), json_quoted(progress.file),
      std::to_string(progress.total_size_remaining)};
  std::string json = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    json += (i == 0 ? "" : ",") + json_quoted(install_progress_fields[i].name) + ':' + values[i];
  }
  return json + '}';
}

}  // namespace zelvo::records
