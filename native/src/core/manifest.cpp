#include "core/manifest.hpp"

#include <fmt/format.h>

#include <array>
#include <new>
#include <optional>
#include <utility>

#include "core/manifest_document.hpp"
#include "net/http.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "records/json_read.hpp"
#include "records/quoted.hpp"
#include "telemetry/log.hpp"
#include "zelvo/product.hpp"

namespace zelvo::core {

namespace {

constexpr std::string_view not_well_formatted = "JSON was not well-formatted";

std::expected<std::string_view, std::string> read_text(simdjson::dom::element value) {
  std::string_view text;
  if (value.get_string().get(text)) {
    return std::unexpected(records::invalid_type(value, "a string"));
  }
  return text;
}

std::expected<FileInfoView, std::string> read_array(simdjson::dom::array array) {
  const std::size_t length = array.size();
  if (length < 4) {
    return std::unexpected(
        fmt::format("invalid length {}, expected struct FileInfo with 5 elements", length));
  }
  if (length > 5) {
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", length));
  }
  std::array<std::string_view, 5> fields;
  std::size_t index = 0;
  for (auto element : array) {
    auto text = read_text(element);
    if (!text) {
      return std::unexpected(text.error());
    }
    fields[index++] = *text;
  }
  return FileInfoView{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

std::expected<FileInfoView, std::string> read_object(simdjson::dom::object object) {
  static constexpr std::array<std::string_view, 5> keys{"path", "size", "blake3_hash", "modified_date",
                                                        "additional_content"};
  std::array<std::optional<std::string_view>, 5> fields;
  for (auto field : object) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (field.key != keys[i]) {
        continue;
      }
      if (fields[i]) {
        return std::unexpected(fmt::format("duplicate field `{}`", keys[i]));
      }
      auto text = read_text(field.value);
      if (!text) {
        return std::unexpected(text.error());
      }
      fields[i] = *text;
    }
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (!fields[i]) {
      return std::unexpected(fmt::format("missing field `{}`", keys[i]));
    }
  }
  return FileInfoView{*fields[0], *fields[1], *fields[2], *fields[3], fields[4].value_or("")};
}

std::expected<FileInfoView, std::string> read_file_info_view(simdjson::dom::element value) {
  simdjson::dom::array array;
  if (!value.get_array().get(array)) {
    return read_array(array);
  }
  simdjson::dom::object object;
  if (!value.get_object().get(object)) {
    return read_object(object);
  }
  return std::unexpected(records::invalid_type(value, "struct FileInfo"));
}

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The characters that end a bare value (a number or a literal) in JSON text.
bool ends_bare_value(char c) {
  return is_json_space(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"';
}

}  // namespace

FileInfo FileInfoView::to_file_info() const {
  return FileInfo{std::string(path), std::string(size), std::string(blake3_hash), std::string(modified_date),
                  std::string(additional_content)};
}

std::expected<FileInfo, std::string> deserialize_file_info(simdjson::dom::element value) {
  auto view = read_file_info_view(value);
  if (!view) {
    return std::unexpected(view.error());
  }
  return view->to_file_info();
}

// The stream cuts the text into the texts of the array's elements and parses each with simdjson.
// The frame around them (the brackets, the commas and white space) is checked here; everything
// inside an element is checked by simdjson. So the text is one JSON array exactly when the frame
// is right and every element parses, which is what parsing the whole text would decide.
struct FileInfoStream::State {
  enum class Frame { kBeforeArray, kFirstElementOrEnd, kElement, kAfterElement, kNextElement, kAfterArray };
  // How the element being cut ends: a bare value at the first character that ends one, a string
  // at its closing quote, an array or object at the bracket that closes it.
  enum class Shape { kBare, kString, kNested };

  explicit State(Visit visit) : visit(std::move(visit)) {
    // The array around the elements takes one level of the nesting that a whole text may have.
    if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, simdjson::DEFAULT_MAX_DEPTH - 1)) {
      throw std::bad_alloc();
    }
  }

  void feed(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && !broken) {
      if (frame == Frame::kElement) {
        i = cut_element(piece, i);
        continue;
      }
      const char c = piece[i];
      if (is_json_space(c)) {
        ++i;
        continue;
      }
      switch (frame) {
        case Frame::kBeforeArray:
          broken = c != '[';
          frame = Frame::kFirstElementOrEnd;
          ++i;
          break;
        case Frame::kFirstElementOrEnd:
        case Frame::kNextElement:
          if (c == ']' && frame == Frame::kFirstElementOrEnd) {
            frame = Frame::kAfterArray;
            ++i;
          } else if (c == '"' || c == '[' || c == '{' || !ends_bare_value(c)) {
            start_element(c);  // the element's first character is cut with the rest
          } else {
            broken = true;
          }
          break;
        case Frame::kAfterElement:
          if (c == ',') {
            frame = Frame::kNextElement;
          } else if (c == ']') {
            frame = Frame::kAfterArray;
          } else {
            broken = true;
          }
          ++i;
          break;
        case Frame::kAfterArray: broken = true; break;
        case Frame::kElement: break;
      }
    }
  }

  void start_element(char first) {
    frame = Frame::kElement;
    shape = first == '"' ? Shape::kString : first == '[' || first == '{' ? Shape::kNested : Shape::kBare;
    depth = 0;
    in_string = false;
    escaped = false;
  }

  // Cuts the element from piece[begin] on, up to its end or the end of the piece; gives where the
  // frame goes on.
  std::size_t cut_element(std::string_view piece, std::size_t begin) {
    std::optional<std::size_t> end;
    for (std::size_t i = begin; i < piece.size() && !end; ++i) {
      if (in_string && !escaped) {
        // Most of a manifest is text inside strings: run to the next quote or backslash.
        while (i < piece.size() && piece[i] != '"' && piece[i] != '\\') {
          ++i;
        }
        if (i == piece.size()) {
          break;
        }
      }
      const char c = piece[i];
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
          if (shape == Shape::kString) {
            end = i + 1;
          }
        }
      } else if (shape == Shape::kBare) {
        if (ends_bare_value(c)) {
          end = i;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        end = i + 1;
      }
    }
    if (!end) {
      element.append(piece.substr(begin));
      return piece.size();
    }
    const std::string_view rest = piece.substr(begin, *end - begin);
    if (element.empty()) {
      read_element(rest);
    } else {
      element.append(rest);
      read_element(element);
      element.clear();
    }
    frame = Frame::kAfterElement;
    return *end;
  }

  void read_element(std::string_view text) {
    simdjson::dom::element value;
    if (records::parse_json(parser, text).get(value)) {
      broken = true;
      return;
    }
    ++entries;
    if (entry_error) {
      return;
    }
    auto view = read_file_info_view(value);
    if (!view) {
      entry_error = fmt::format("manifest entry {} is not a file record: {}", entries, view.error());
      return;
    }
    visit(*view);
  }

  Visit visit;
  simdjson::dom::parser parser;
  Frame frame = Frame::kBeforeArray;
  bool broken = false;  // the text is not one JSON array
  std::optional<std::string> entry_error;
  std::size_t entries = 0;

  // The element being cut: its bytes from earlier pieces, and where the scan stands.
  std::string element;
  Shape shape = Shape::kBare;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
};

FileInfoStream::FileInfoStream(Visit visit) : state_(std::make_unique<State>(std::move(visit))) {}
FileInfoStream::FileInfoStream(FileInfoStream&&) noexcept = default;
FileInfoStream& FileInfoStream::operator=(FileInfoStream&&) noexcept = default;
FileInfoStream::~FileInfoStream() = default;

void FileInfoStream::feed(std::string_view piece) {
  state_->feed(piece);
}

std::expected<void, std::string> FileInfoStream::finish() {
  if (state_->broken || state_->frame != State::Frame::kAfterArray) {
    return std::unexpected(std::string(not_well_formatted));
  }
  if (state_->entry_error) {
    return std::unexpected(*state_->entry_error);
  }
  return {};
}

std::expected<void, std::string> for_each_file_info(std::string_view text,
                                                    const FileInfoStream::Visit& visit) {
  FileInfoStream stream(visit);
  stream.feed(text);
  return stream.finish();
}

std::string fmt_file_info(const FileInfo& info) {
  return fmt::format(
      "FileInfo {{ path: {}, size: {}, blake3_hash: {}, modified_date: {}, additional_content: {} }}",
      records::debug_quoted(info.path), records::debug_quoted(info.size),
      records::debug_quoted(info.blake3_hash), records::debug_quoted(info.modified_date),
      records::debug_quoted(info.additional_content));
}

std::string fmt_file_infos(std::span<const FileInfo> infos) {
  std::string text = "[";
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (i > 0) {
      text += ", ";
    }
    text += fmt_file_info(infos[i]);
  }
  text += "]";
  return text;
}

std::expected<Manifest, std::string> Manifest::parse(std::string_view text) {
  Manifest manifest;
  manifest.parser_ = std::make_unique<simdjson::dom::parser>();
  simdjson::dom::element root;
  if (records::parse_json(*manifest.parser_, text).get(root) || root.get_array().get(manifest.entries_)) {
    return std::unexpected(std::string(not_well_formatted));
  }
  return manifest;
}

std::expected<WalkEntry, std::string> WalkEntry::from(simdjson::dom::element element, std::size_t number) {
  simdjson::dom::array array;
  if (element.get_array().get(array)) {
    return std::unexpected(fmt::format("manifest entry {} is not a file record: it is not an array", number));
  }
  return WalkEntry(array, number);
}

std::expected<std::string_view, std::string> WalkEntry::text(std::size_t position) const {
  std::string_view text;
  if (array_.at(position).get_string().get(text)) {
    return std::unexpected(
        fmt::format("manifest entry {} is not a file record: element {} is not a text", number_, position));
  }
  return text;
}

std::expected<std::vector<FileInfo>, std::string> read_file_infos(std::string_view text) {
  std::vector<FileInfo> infos;
  auto read = for_each_file_info(
      text, [&infos](const FileInfoView& entry) { infos.push_back(entry.to_file_info()); });
  if (!read) {
    return std::unexpected(read.error());
  }
  return infos;
}

asio::awaitable<std::expected<std::string, std::string>> fetch_manifest_text(net::Runtime& runtime,
                                                                             const Endpoints& endpoints,
                                                                             std::string region) {
  log::info(log::target::utils, "game region: {}", region);
  co_return co_await net::http::get_text(runtime, endpoints.mirror_for(region) + "/files.json");
}

asio::awaitable<std::expected<Manifest, std::string>> fetch_manifest(net::Runtime& runtime,
                                                                     const Endpoints& endpoints,
                                                                     std::string region) {
  auto text = co_await fetch_manifest_text(runtime, endpoints, std::move(region));
  if (!text) {
    co_return std::unexpected(text.error());
  }
  co_return Manifest::parse(*text);
}

std::optional<std::filesystem::path> local_manifest_path() {
  auto folder = platform::local_app_data();
  if (!folder) {
    return std::nullopt;
  }
  return *folder / product::identifier / "files.json";
}

asio::awaitable<bool> local_manifest_exists(net::Runtime& runtime) {
  auto path = local_manifest_path();
  if (!path) {
    co_return false;
  }
  try {
    co_return co_await runtime.blocking([&path] {
      std::error_code error;
      return std::filesystem::exists(std::filesystem::status(*path, error));
    });
  } catch (...) {
    co_return false;
  }
}

void write_local_manifest(std::string_view text) {
  if (auto path = local_manifest_path()) {
    (void)platform::replace_file_atomically(*path, text);
  }
}

}  // namespace zelvo::core
