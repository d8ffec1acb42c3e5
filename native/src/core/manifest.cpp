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

namespace {

// The cutter cuts the text into the texts of the array's elements and parses them with simdjson.
// The frame around them (the brackets, the commas and white space) is checked here; everything
// inside an element is checked by simdjson. So the text is one JSON array exactly when the frame
// is right and every element parses, which is what parsing the whole text would decide.
//
// Most elements are read in runs: from an element's start, a stretch of up to kRunBytes is cut
// where an element seems to end (a closing bracket, then a comma or the array's end) and parsed
// behind "[" and before "]" as one array. When that parses, the lexer stands where it stands at
// the array's own level between elements, so the stretch is whole elements, the same that cutting
// them one by one gives; when it does not (a cut inside a string, or a bad element), the elements
// are cut one by one, which decides exactly, up to where the failed stretch ended.
class ElementCutter {
 public:
  using OnElement = std::function<void(simdjson::dom::element)>;

  explicit ElementCutter(OnElement on_element) : on_element_(std::move(on_element)) {
    // The array around a single element takes one level of the nesting that a whole text may have.
    if (single_parser_.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, simdjson::DEFAULT_MAX_DEPTH - 1)) {
      throw std::bad_alloc();
    }
    run_.reserve(kRunBytes + 2 + simdjson::SIMDJSON_PADDING);
  }

  void feed(std::string_view piece) {
    std::size_t i = 0;
    std::size_t no_run_before = 0;  // where a failed run ended, in this piece
    while (i < piece.size() && !broken_ && !stopped_) {
      if (frame_ == Frame::kElement) {
        i = cut_element(piece, i);
        continue;
      }
      const char c = piece[i];
      if (is_json_space(c)) {
        ++i;
        continue;
      }
      switch (frame_) {
        case Frame::kBeforeArray:
          broken_ = c != '[';
          frame_ = Frame::kFirstElementOrEnd;
          ++i;
          break;
        case Frame::kFirstElementOrEnd:
        case Frame::kNextElement:
          if (c == ']' && frame_ == Frame::kFirstElementOrEnd) {
            frame_ = Frame::kAfterArray;
            ++i;
          } else if ((c == '[' || c == '{') && i >= no_run_before) {
            if (const std::size_t ran = read_run(piece.substr(i)); ran != 0) {
              i += ran;
              frame_ = Frame::kAfterElement;
            } else {
              no_run_before = i + std::min(kRunBytes, piece.size() - i);
              start_element(c);
            }
          } else if (c == '"' || c == '[' || c == '{' || !ends_bare_value(c)) {
            start_element(c);  // the element's first character is cut with the rest
          } else {
            broken_ = true;
          }
          break;
        case Frame::kAfterElement:
          if (c == ',') {
            frame_ = Frame::kNextElement;
          } else if (c == ']') {
            frame_ = Frame::kAfterArray;
          } else {
            broken_ = true;
          }
          ++i;
          break;
        case Frame::kAfterArray: broken_ = true; break;
        case Frame::kElement: break;
      }
    }
  }

  // Whether the text fed, ended here, is one JSON array; only for a cutter that was not stopped.
  bool whole_array() const { return !broken_ && frame_ == Frame::kAfterArray; }

  // No further element is wanted: on_element is not called again, and the rest is not read.
  void stop() { stopped_ = true; }

 private:
  enum class Frame { kBeforeArray, kFirstElementOrEnd, kElement, kAfterElement, kNextElement, kAfterArray };
  // How the element being cut ends: a bare value at the first character that ends one, a string
  // at its closing quote, an array or object at the bracket that closes it.
  enum class Shape { kBare, kString, kNested };

  // The longest stretch of text that one run parses: small enough for the parser's work to stay in
  // the processor's caches and its memory to stay small, large enough to make each call's cost
  // small beside the elements'.
  static constexpr std::size_t kRunBytes = 128 * 1024;
  // How many places that look like an element's end a run tries before it leaves the stretch to
  // the element-by-element cutting.
  static constexpr int kRunCuts = 16;

  // The length of the run of whole elements read from the start of `text`, which is an element's
  // start; 0 when none was read.
  std::size_t read_run(std::string_view text) {
    const std::string_view stretch = text.substr(0, kRunBytes);
    std::size_t length = 0;
    std::size_t at = stretch.size();
    for (int tries = 0; tries < kRunCuts && length == 0; ++tries) {
      const std::size_t separator = at == 0 ? std::string_view::npos : stretch.find_last_of(",]", at - 1);
      if (separator == std::string_view::npos) {
        return 0;
      }
      std::size_t end = separator;
      while (end > 0 && is_json_space(stretch[end - 1])) {
        --end;
      }
      if (end > 0 && (stretch[end - 1] == ']' || stretch[end - 1] == '}')) {
        length = end;
      }
      at = separator;
    }
    if (length == 0) {
      return 0;
    }
    run_.clear();
    run_ += '[';
    run_.append(stretch.substr(0, length));
    run_ += ']';
    simdjson::dom::element value;
    simdjson::dom::array elements;
    if (records::parse_json(run_parser_,
                            simdjson::padded_string_view(run_.data(), run_.size(), run_.capacity()))
            .get(value) ||
        value.get_array().get(elements)) {
      return 0;
    }
    for (auto element : elements) {
      if (stopped_) {
        break;
      }
      on_element_(element);
    }
    return length;
  }

  void start_element(char first) {
    frame_ = Frame::kElement;
    shape_ = first == '"' ? Shape::kString : first == '[' || first == '{' ? Shape::kNested : Shape::kBare;
    depth_ = 0;
    in_string_ = false;
    escaped_ = false;
  }

  // Cuts the element from piece[begin] on, up to its end or the end of the piece; gives where the
  // frame goes on.
  std::size_t cut_element(std::string_view piece, std::size_t begin) {
    std::optional<std::size_t> end;
    for (std::size_t i = begin; i < piece.size() && !end; ++i) {
      if (in_string_ && !escaped_) {
        // Most of a manifest is text inside strings: run to the next quote or backslash.
        while (i < piece.size() && piece[i] != '"' && piece[i] != '\\') {
          ++i;
        }
        if (i == piece.size()) {
          break;
        }
      }
      const char c = piece[i];
      if (in_string_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          in_string_ = false;
          if (shape_ == Shape::kString) {
            end = i + 1;
          }
        }
      } else if (shape_ == Shape::kBare) {
        if (ends_bare_value(c)) {
          end = i;
        }
      } else if (c == '"') {
        in_string_ = true;
      } else if (c == '[' || c == '{') {
        ++depth_;
      } else if ((c == ']' || c == '}') && --depth_ == 0) {
        end = i + 1;
      }
    }
    if (!end) {
      element_.append(piece.substr(begin));
      return piece.size();
    }
    const std::string_view rest = piece.substr(begin, *end - begin);
    if (element_.empty()) {
      read_element(rest);
    } else {
      element_.append(rest);
      read_element(element_);
      element_.clear();
    }
    frame_ = Frame::kAfterElement;
    return *end;
  }

  void read_element(std::string_view text) {
    simdjson::dom::element value;
    if (records::parse_json(single_parser_, text).get(value)) {
      broken_ = true;
      return;
    }
    on_element_(value);
  }

  OnElement on_element_;
  simdjson::dom::parser single_parser_;
  simdjson::dom::parser run_parser_;
  std::string run_;  // "[", the run's elements, "]", and room for simdjson's padding
  Frame frame_ = Frame::kBeforeArray;
  bool broken_ = false;  // the text is not one JSON array
  bool stopped_ = false;

  // The element being cut: its bytes from earlier pieces, and where the scan stands.
  std::string element_;
  Shape shape_ = Shape::kBare;
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
};

}  // namespace

struct FileInfoStream::State {
  explicit State(Visit visit_entry)
      : visit(std::move(visit_entry)), cutter([this](simdjson::dom::element value) { read(value); }) {}

  void read(simdjson::dom::element value) {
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
  ElementCutter cutter;
  std::optional<std::string> entry_error;
  std::size_t entries = 0;
};

FileInfoStream::FileInfoStream(Visit visit) : state_(std::make_unique<State>(std::move(visit))) {}
FileInfoStream::FileInfoStream(FileInfoStream&&) noexcept = default;
FileInfoStream& FileInfoStream::operator=(FileInfoStream&&) noexcept = default;
FileInfoStream::~FileInfoStream() = default;

void FileInfoStream::feed(std::string_view piece) {
  state_->cutter.feed(piece);
}

std::expected<void, std::string> FileInfoStream::finish() {
  if (!state_->cutter.whole_array()) {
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
  return adopt(std::string(text));
}

std::expected<Manifest, std::string> Manifest::adopt(std::string text) {
  Manifest manifest;
  ElementCutter counter([&manifest](simdjson::dom::element) { ++manifest.size_; });
  counter.feed(text);
  if (!counter.whole_array()) {
    return std::unexpected(std::string(not_well_formatted));
  }
  manifest.text_ = std::move(text);
  return manifest;
}

void Manifest::for_each_entry(const std::function<bool(simdjson::dom::element entry)>& visit) const {
  ElementCutter* cutter_in_use = nullptr;
  ElementCutter cutter([&](simdjson::dom::element entry) {
    if (!visit(entry)) {
      cutter_in_use->stop();
    }
  });
  cutter_in_use = &cutter;
  cutter.feed(text_);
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

namespace {

// GET <region's mirror>/files.json, the body kept or not; logs "game region: <region>".
asio::awaitable<std::expected<net::http::TextResponse, std::string>> request_manifest(
    net::Runtime& runtime, const Endpoints& endpoints, std::string region, bool keep_text) {
  log::info(log::target::utils, "game region: {}", region);
  net::http::TextRequest request;
  request.keep_text = keep_text;
  co_return co_await net::http::get_text(runtime, endpoints.mirror_for(region) + "/files.json",
                                         std::move(request));
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> fetch_manifest_text(net::Runtime& runtime,
                                                                             const Endpoints& endpoints,
                                                                             std::string region) {
  // Built before it is awaited: g++ 12 destroys some temporaries of a co_await expression twice.
  auto requested = request_manifest(runtime, endpoints, std::move(region), true);
  auto response = co_await std::move(requested);
  if (!response) {
    co_return std::unexpected(std::move(response.error()));
  }
  co_return std::move(response->text);
}

asio::awaitable<std::expected<void, std::string>> ask_for_manifest(net::Runtime& runtime,
                                                                   const Endpoints& endpoints,
                                                                   std::string region) {
  // Built before it is awaited: g++ 12 destroys some temporaries of a co_await expression twice.
  auto requested = request_manifest(runtime, endpoints, std::move(region), false);
  if (auto response = co_await std::move(requested); !response) {
    co_return std::unexpected(std::move(response.error()));
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<Manifest, std::string>> fetch_manifest(net::Runtime& runtime,
                                                                     const Endpoints& endpoints,
                                                                     std::string region) {
  auto text = co_await fetch_manifest_text(runtime, endpoints, std::move(region));
  if (!text) {
    co_return std::unexpected(text.error());
  }
  co_return Manifest::adopt(std::move(*text));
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
