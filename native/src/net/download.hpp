#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "platform/files.hpp"

// A download into a file: the body of a GET streamed to disk as it arrives, memory bounded
// whatever the file's size. A body that announces 4 MiB or more is written by a thread of its own,
// so that receiving the next chunk and writing the previous one overlap; receiving waits when the
// disk falls behind. What a download checks and reports is its caller's: the handlers below.
namespace zelvo::net::http {

struct FileDownload {
  std::vector<std::string> headers;  // "Name: value" lines sent besides the user agent
  // Runs on the final head before any of the body is read; an error text ends the download with
  // nothing written. None accepts every head.
  Session::HeadHandler on_head;
  // Runs on each chunk as it arrives, before it is written; an error text ends the download.
  Session::BodyHandler on_received;
  // Runs once a chunk is on disk whole, on the writing thread (the receiving one for a small
  // file); an error text ends the download.
  Session::BodyHandler on_written;
};

struct DownloadError {
  std::string text;
  bool writing = false;  // the file could not be written; `text` is the system's reason
};

// GETs `url` through `session` and writes the body to `file`, calling `download`'s handlers.
// Answers the number of bytes written; everything received is on disk before it answers. Fails
// with Session::get()'s text, a handler's text, or the reason a write failed. Blocks the calling
// thread.
std::expected<std::uint64_t, DownloadError> download_to_file(Session& session, const std::string& url,
                                                             platform::WritableFile& file,
                                                             const FileDownload& download);

}  // namespace zelvo::net::http
