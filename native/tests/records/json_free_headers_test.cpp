// The headers that most of the launcher includes declare no JSON library: simdjson and nlohmann
// each cost every translation unit that sees them seconds of compile time. What needs one goes to
// records/json_read.hpp, records/json_write.hpp or core/manifest_document.hpp, which only the
// code that reads or builds JSON values includes; a reader's declaration names the DOM value
// through records/json_value.hpp.
#include "app/commands.hpp"
#include "core/comparison.hpp"
#include "core/game_folder.hpp"
#include "core/game_location.hpp"
#include "core/hashing.hpp"
#include "core/install.hpp"
#include "core/manifest.hpp"
#include "core/outdated.hpp"
#include "core/progress.hpp"
#include "core/statistics.hpp"
#include "records/arguments.hpp"
#include "records/game_install.hpp"
#include "records/install_progress.hpp"
#include "records/quoted.hpp"

#ifdef SIMDJSON_H
#error "a widely included header includes simdjson"
#endif
#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "a widely included header includes nlohmann/json.hpp"
#endif
