#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/progress.hpp"
#include "net/http.hpp"
#include "platform/files.hpp"

namespace zelvo::core {

// What a download needs to report its progress; owned by the caller for the call's duration.
struct DownloadProgress {
  ProgressEmitter& emitter;
  std::string_view manifest_path;  // "/"-separated; the records' `file` is its last segment
  // When the last record was sent; the caller sets it before it opens the target file, and
  // download_file() resets it after each record.
  std::chrono::steady_clock::time_point& last_emission;
  // The caller's count of bytes still to fetch, for the records' total_size_remaining; null: 0.
  const std::uint64_t* remaining = nullptr;
};

// The last "/"-separated segment of a manifest path (the whole path when it has no "/").
std::string_view manifest_file_name(std::string_view manifest_path);

// Fetches `url` through `session` (with the product's user agent) and writes the body to `file`,
// sending Downloading records at most one per 100 ms: the body is accounted in steps of at most
// 1,024 bytes, and after each step whose time comes at least 100 ms after the last record, one is
// sent with the bytes written so far. Answers the number of bytes written. Fails, with a text,
// on a transport error or a status of 400 or more (nothing written), a Content-Length that is no
// unsigned 64-bit decimal (nothing written: "invalid digit found in string", "cannot parse integer
// from empty string", "number too large to fit in target type"), a failed write, a body that
// cannot be read or ends before its Content-Length, or a failed record. A missing Content-Length
// is logged as a warning and announced as 0. Blocks the calling thread; memory use does not grow
// with the file.
std::expected<std::uint64_t, std::string> download_file(net::http::Session& session, const std::string& url,
                                                        platform::WritableFile& file,
                                                        DownloadProgress& progress);

}  // namespace zelvo::core
