/*
 * Turns an update document's JSON into an Offer. The text is parsed once with simdjson's DOM, the
 * version is read and parsed, and the optional notes and date are read. The package's url and
 * signature come from the document itself or from the entry for `target` under "platforms". Every
 * text member goes through text_member, which separates missing, null and wrongly typed values;
 * the first failure becomes the error text.
 */
#include "update/document.hpp"

#include <simdjson.h>

#include <fmt/format.h>

#include "records/json_read.hpp"

namespace zelvo::update {

namespace {

// The text member `key` of `object`: none when it is missing (or null, where `optional`).
std::expected<std::string, std::string> text_member(simdjson::dom::object object, std::string_view key,
                                                    bool optional) {
  simdjson::dom::element value;
  // A missing member, or a null one when `optional`, gives an empty text for optional members and
  // an error otherwise. A present value of another type, such as "notes": 5, is an error even when
  // optional.
  if (object.at_key(key).get(value) != simdjson::SUCCESS || (optional && value.is_null())) {
    if (optional) {
      return std::string();
    }
    return std::unexpected(fmt::format("the update document has no `{}`", key));
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return std::unexpected(fmt::format("the update document's `{}` is not a text", key));
  }
  return std::string(text);
}

}  // namespace

std::expected<Offer, std::string> read_update_document(std::string_view text, std::string_view target) {
  // The DOM elements and objects below point into this parser's storage, so each text is copied
  // into the Offer before the parser goes out of scope.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::object document;
  if (records::parse_json(parser, text).get(root) != simdjson::SUCCESS) {
    return std::unexpected(std::string("the update document is not JSON"));
  }
  if (root.get_object().get(document) != simdjson::SUCCESS) {
    return std::unexpected(std::string("the update document is not a JSON object"));
  }
  Offer offer;
  auto version = text_member(document, "version", false);
  if (!version) {
    return std::unexpected(version.error());
  }
  auto parsed = parse_version(*version);
  if (!parsed) {
    return std::unexpected(
        fmt::format("the update document's version `{}` is not a semantic version", *version));
  }
  offer.version = std::move(*parsed);
  offer.version_text = std::move(*version);
  auto notes = text_member(document, "notes", true);
  auto pub_date = text_member(document, "pub_date", true);
  // Both are read before either is checked; when both fail, the error about notes is the one
  // given.
  if (!notes || !pub_date) {
    return std::unexpected(!notes ? notes.error() : pub_date.error());
  }
  offer.notes = std::move(*notes);
  offer.pub_date = std::move(*pub_date);

  // The package: named directly, or in this build's entry under "platforms".
  simdjson::dom::object source = document;
  simdjson::dom::element platforms;
  // The entry is used only when "url" is absent and "platforms" is present. With neither, `source`
  // stays the document and the missing "url" is reported. For {"platforms":{"linux-x86_64":{...}}}
  // and target "linux-x86_64", url and signature come from that inner object.
  if (document.at_key("url").error() == simdjson::NO_SUCH_FIELD &&
      document.at_key("platforms").get(platforms) == simdjson::SUCCESS) {
    simdjson::dom::object entries;
    if (platforms.get_object().get(entries) != simdjson::SUCCESS) {
      return std::unexpected(std::string("the update document's `platforms` is not an object"));
    }
    simdjson::dom::element entry;
    if (entries.at_key(target).get(entry) != simdjson::SUCCESS) {
      return std::unexpected(fmt::format("the update document has no package for {}", target));
    }
    if (entry.get_object().get(source) != simdjson::SUCCESS) {
      return std::unexpected(fmt::format("the update document's entry for {} is not an object", target));
    }
  }
  auto url = text_member(source, "url", false);
  auto signature = text_member(source, "signature", false);
  if (!url || !signature) {
    return std::unexpected(!url ? url.error() : signature.error());
  }
  offer.url = std::move(*url);
  offer.signature = std::move(*signature);
  return offer;
}

}  // namespace zelvo::update
