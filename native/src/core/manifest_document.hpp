#pragma once

#include <simdjson.h>

#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/endpoints.hpp"
#include "core/manifest.hpp"
#include "net/runtime.hpp"

// The manifest held whole, for the walks that read it entry by entry.
namespace zelvo::core {

// A manifest read as a list of JSON values (entries of any shape), in document order. Holds the
// text, not a parsed document: the entries are parsed again, a run at a time, as they are read,
// so that the memory beside the text stays small whatever the manifest's size.
class Manifest {
 public:
  // Fails with "JSON was not well-formatted" when the text is not one JSON array.
  static std::expected<Manifest, std::string> parse(std::string_view text);
  // parse() of a text that the manifest then keeps, without a copy.
  static std::expected<Manifest, std::string> adopt(std::string text);

  std::size_t size() const { return size_; }

  // Calls `visit` with each entry in document order until it answers false. The element is valid
  // during the call only.
  void for_each_entry(const std::function<bool(simdjson::dom::element entry)>& visit) const;

 private:
  std::string text_;
  std::size_t size_ = 0;
};

// One element of a Manifest as the file-by-file walks read it: an array of texts in FileInfo's
// field order, read by position. `number` counts from 1 and names the element in errors.
class WalkEntry {
 public:
  // Fails when the element is not an array.
  static std::expected<WalkEntry, std::string> from(simdjson::dom::element element, std::size_t number);
  // The text at `position`; fails when the element has none there.
  std::expected<std::string_view, std::string> text(std::size_t position) const;

 private:
  WalkEntry(simdjson::dom::array array, std::size_t number) : array_(array), number_(number) {}
  simdjson::dom::array array_;
  std::size_t number_;
};

// fetch_manifest_text read as a Manifest.
asio::awaitable<std::expected<Manifest, std::string>> fetch_manifest(net::Runtime& runtime,
                                                                     const Endpoints& endpoints,
                                                                     std::string region);

}  // namespace zelvo::core
