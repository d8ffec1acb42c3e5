#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "update/version.hpp"

namespace zelvo::update {

// What an update document offers this build of the launcher.
struct Offer {
  Version version;
  std::string version_text;  // as the document writes it
  std::string notes;         // empty when the document has none
  std::string pub_date;      // empty when the document has none; never interpreted
  std::string url;           // the package
  std::string signature;     // Base64 of the package's minisign signature file
};

// Reads an update document: a JSON object with "version" (a semantic version), optionally "notes"
// and "pub_date" (texts, or null), and either "url" and "signature" directly or an object
// "platforms" whose member `target` (such as "linux-x86_64") holds them. "url" and "signature"
// directly take precedence over "platforms". The error says what is wrong: not JSON, not an
// object, a member missing or of another type, a version that is not semantic, no entry for
// `target`.
std::expected<Offer, std::string> read_update_document(std::string_view text, std::string_view target);

}  // namespace zelvo::update
