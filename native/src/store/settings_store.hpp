#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The page's key-value stores: each one a JSON object kept in memory and saved as a file in one
// folder. Every function may be called from any thread; calls are served one at a time.
namespace zelvo::shell {

// The store that holds the launcher's own settings.
inline constexpr std::string_view launcher_settings_store = "zelvo-launcher-settings.json";

// The user's roaming application data folder + the product's identifier; none when the system names no
// such folder.
std::optional<std::filesystem::path> default_stores_folder();

// A store's name is the name of its file in the stores' folder and nothing else: refused when it
// is empty, "." or "..", longer than 255 bytes, or holds "/", "\" or a NUL byte, so that the page
// can neither read nor write outside the folder. The error text quotes the name and says why.
std::expected<void, std::string> check_store_name(std::string_view name);

// The stores of one folder. A store is read from its file on the first call that names it, and
// from then on lives in memory until it is saved; nothing is read twice. A file that is missing,
// cannot be read, is not JSON or holds anything but a JSON object gives an empty store and the
// warning "Failed to load store <path> from disk: <error>. Falling back to default values.". So
// does a file holding a value nested deeper than records::max_json_depth levels ("a value in it is
// nested deeper than 128 levels"): no value that the store holds is ever deeper than that.
//
// A file that exists but could not be read is kept, never replaced: the first save of its store
// moves it aside, beside it as "<name>.unreadable-<UTC time, 20261217T153012Z>" (with "-2", "-3",
// ... added when that name is taken; an existing file is never replaced), logs a warning that
// names the file, where it went and that the store is saved to its place from then on, and then
// saves as usual. The move waits for a save so that reading never changes the disk: a launcher
// that ends without saving leaves the file where it was, and a move that fails is answered by the
// save that needed it. Should the move fail, the save is refused and the file left as it was. A
// folder, pipe or device in the place of the file is left alone, and the store is never saved.
//
// Every operation that names a store fails with check_store_name()'s text for a refused name.
// Operations may throw std::bad_alloc, nothing else.
class SettingsStores {
 public:
  // `folder` need not exist; it is created, with its parents, by the first save. Path texts
  // holding "\" are read as the file layer reads them (a separator).
  explicit SettingsStores(const std::filesystem::path& folder);
  ~SettingsStores();
  SettingsStores(const SettingsStores&) = delete;
  SettingsStores& operator=(const SettingsStores&) = delete;

  const std::filesystem::path& folder() const;

  // Reads the store now if no call has named it yet. Fails only for a refused name: a file that
  // cannot be read gives an empty store and a warning (see above).
  std::expected<void, std::string> load(std::string_view name);

  // The compact JSON text of the value under `key`; none when the store has no such key.
  std::expected<std::optional<std::string>, std::string> get(std::string_view name, std::string_view key);

  // Sets `key` to the JSON value in `json_value` in memory; a key already present keeps its place
  // among the keys, a new one goes last. Refuses a value text that is not exactly one JSON value,
  // a value nested deeper than records::max_json_depth levels ("the value is nested deeper than
  // 128 levels") and a key that is not UTF-8.
  std::expected<void, std::string> set(std::string_view name, std::string_view key,
                                       std::string_view json_value);
  // set() with a value read already (a page's argument, through records::to_ordered_json): taken
  // over as it is, never printed and parsed again.
  std::expected<void, std::string> set_value(std::string_view name, std::string_view key,
                                             nlohmann::ordered_json value);

  // Whether the store has `key`.
  std::expected<bool, std::string> has(std::string_view name, std::string_view key);

  // Removes `key` from the store in memory; whether it was there.
  std::expected<bool, std::string> remove(std::string_view name, std::string_view key);

  // The store's keys in their order.
  std::expected<std::vector<std::string>, std::string> keys(std::string_view name);

  // Writes the whole store to its file as indented JSON, creating the folder when missing and
  // replacing the file atomically (readers see the old content or the new, never a mixture); a
  // file that could not be read is moved aside first (see above). Fails with the system's error
  // text ("Permission denied (os error 13)"), or without touching the file: with "<path> was left
  // as it was: it could not be read at start, and saving would lose its content" for a folder,
  // pipe or device in its place, and with that text followed by "; moving it aside failed:
  // <system's error text>" for a file that could not be moved aside.
  std::expected<void, std::string> save(std::string_view name);

  // save() for every store that a call has named, in the order of their names, as the launcher does
  // at exit. Each failure is logged as a warning and given back in the list, one text each, which
  // names the store's file; an empty list means every store was saved.
  std::vector<std::string> save_all();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelvo::shell
