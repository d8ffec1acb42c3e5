#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoints.hpp"
#include "net/runtime.hpp"
#include "records/json_value.hpp"

// The manifest of the mod's files (files.json) on the update mirrors, and its local copy: the
// manifest text of the last successful install. The manifest held as a parsed document is
// core/manifest_document.hpp.
namespace zelvo::core {

// One manifest entry. All five fields are texts; only "true" in additional_content marks
// optional content.
struct FileInfo {
  std::string path;  // "/"-separated, relative to the game folder
  std::string size;  // decimal
  std::string blake3_hash;
  std::string modified_date;
  std::string additional_content;

  bool is_additional() const { return additional_content == "true"; }
  bool operator==(const FileInfo&) const = default;
};

// One manifest entry as its document holds it: views that are valid only while the entry is read.
struct FileInfoView {
  std::string_view path;
  std::string_view size;
  std::string_view blake3_hash;
  std::string_view modified_date;
  std::string_view additional_content;

  bool is_additional() const { return additional_content == "true"; }
  FileInfo to_file_info() const;
};

// Reads one entry: an array of four or five strings in field order, or an object with the keys
// "path", "size", "blake3_hash", "modified_date" and optionally "additional_content" (other keys
// skipped, duplicates refused). The error is the reader's message.
std::expected<FileInfo, std::string> deserialize_file_info(simdjson::dom::element value);

// FileInfo { path: "…", size: "…", blake3_hash: "…", modified_date: "…", additional_content: "…" }
std::string fmt_file_info(const FileInfo& info);
// The entries' debug texts in square brackets, separated by ", ".
std::string fmt_file_infos(std::span<const FileInfo> infos);

// Reads a manifest text entry by entry as file records, each entry parsed on its own, so that the
// memory it takes follows the largest entry, not the whole text. The text may arrive in pieces
// of any size. Not thread-safe.
class FileInfoStream {
 public:
  using Visit = std::function<void(const FileInfoView&)>;

  // `visit` receives each entry that reads as a file record, in document order, up to the first
  // entry that does not; the views are valid during the call only.
  explicit FileInfoStream(Visit visit);
  FileInfoStream(FileInfoStream&&) noexcept;
  FileInfoStream& operator=(FileInfoStream&&) noexcept;
  ~FileInfoStream();

  // Reads the next piece of the text.
  void feed(std::string_view piece);
  // Ends the text. Fails with "JSON was not well-formatted" when the whole text is not one JSON
  // array, whatever its entries hold, and otherwise names the first entry that is no file record:
  // "manifest entry <number from 1> is not a file record: <deserialize_file_info's error>". Every
  // entry is parsed to tell, including those after the first bad one; `visit` has then been called
  // for the entries before it, so a caller that acts on entries waits for finish() before acting.
  std::expected<void, std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A whole text through a FileInfoStream.
std::expected<void, std::string> for_each_file_info(std::string_view text,
                                                    const FileInfoStream::Visit& visit);

// The manifest text read entry by entry as FileInfo records, with for_each_file_info's errors.
std::expected<std::vector<FileInfo>, std::string> read_file_infos(std::string_view text);

// GET <region's mirror>/files.json; the body of any response, error pages included, is the text.
// Logs "game region: <region>". The error is the HTTP client's.
asio::awaitable<std::expected<std::string, std::string>> fetch_manifest_text(net::Runtime& runtime,
                                                                             const Endpoints& endpoints,
                                                                             std::string region);

// fetch_manifest_text() for its outcome only: the same request, log line and errors, its body let go
// as it arrives.
asio::awaitable<std::expected<void, std::string>> ask_for_manifest(net::Runtime& runtime,
                                                                   const Endpoints& endpoints,
                                                                   std::string region);

// <local application data>/app.zelvo.tarnwick/files.json; none when the system gives no such
// folder.
std::optional<std::filesystem::path> local_manifest_path();

// True when something (a file or a folder) stands at the local copy's path. Asks the file system
// on the runtime's blocking pool.
asio::awaitable<bool> local_manifest_exists(net::Runtime& runtime);

// Replaces the local copy with `text`, whole or not at all: a failure leaves the previous copy
// as it was. The folder is never created; errors are not reported.
void write_local_manifest(std::string_view text);

}  // namespace zelvo::core
