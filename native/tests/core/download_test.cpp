/*
 * Exercises download_file through a Download fixture that creates a temporary target file, an HTTP
 * session and a DownloadProgress bound to a RecordingEmitter, then fetches from a Mirror or from a
 * FaultServer whose scripted faults (pacing, stalls, dropped connections, a slow first byte) shape
 * the transfer. Each test checks three things: the returned byte count or error text, the bytes
 * actually on disk, and the progress records the emitter logged, including when each arrived and
 * how it compared with the file size at that moment. Several tests repeat over both entries of
 * body_sizes so that each write road is covered.
 */
#include "core/download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.hpp"
#include "support/log_capture.hpp"
#include "support/mirror.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::core {
namespace {

using namespace std::chrono_literals;
using records::InstallProgress;
using records::InstallProgressState;
using test::FaultAction;
using test::FaultServer;
using test::Mirror;
using test::raw_response;
using Clock = std::chrono::steady_clock;

// Given to DownloadProgress as the entry's path; the tests expect records to carry only its last
// segment, "patch.ff".
constexpr std::string_view manifest_path = "zone/english/patch.ff";

// Fills the body with successive xor-shift states, keeping one byte of each, so the same size
// always gives the same bytes and a chunk written twice, out of order or at the wrong offset makes
// the comparison fail instead of matching a uniform fill.
std::string pattern_body(std::size_t size) {
  std::string body(size, '\0');
  // The state must not be zero, since every xor-shift of zero gives zero and the body would be all
  // NUL bytes.
  std::uint32_t state = 2463534242;
  for (auto& byte : body) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The narrowing cast keeps only the low eight bits of the state.
    byte = static_cast<char>(state);
  }
  return body;
}

// Records every record with when it came and how much of the target file was on disk then.
class RecordingEmitter final : public ProgressEmitter {
 public:
  // The target path is the file whose size is sampled at each emission, so records can be compared
  // with what had reached the disk.
  explicit RecordingEmitter(std::string target) : target_(std::move(target)) {}

  struct Entry {
    InstallProgress record;
    Clock::time_point at;
    std::uint64_t file_size;
  };
  // Appended in arrival order, one entry per emit call, whether or not that call fails.
  std::vector<Entry> entries;
  // When set, every emit returns this text as its error, after the entry has been recorded; that
  // is why a failing run still shows exactly one entry.
  std::optional<std::string> fail_with;

  std::expected<void, std::string> emit(const InstallProgress& progress) override {
    const auto at = Clock::now();
    // Sampled after the clock reading, so the size reflects the file no earlier than the record's
    // timestamp.
    const auto size = platform::file_size(target_);
    // A size that cannot be read is stored as UINT64_MAX, which no current_downloaded exceeds.
    entries.push_back({progress, at, size.value_or(UINT64_MAX)});
    if (fail_with) {
      return std::unexpected(*fail_with);
    }
    return {};
  }

 private:
  std::string target_;
};

// One download into a fresh file, set up as an install sets it up: the clock first, then the file.
struct Download {
  // Members initialise in declaration order, so dir exists before target is built from it, and
  // target is set before the emitter and the file use it.
  test::TempDir dir;
  std::string target = (dir / "patch.ff").string();
  RecordingEmitter emitter{target};
  // Both time points are taken before the file is created; last_emission starts equal to started
  // and is handed to each DownloadProgress.
  Clock::time_point started = Clock::now();
  Clock::time_point last_emission = started;
  // value() throws if the file cannot be created, so a setup failure stops the test before any
  // download.
  platform::WritableFile file = platform::WritableFile::create(target).value();
  net::http::Session session;

  // A null remaining means none was given; records then report a total_size_remaining of 0 (see
  // the paced test).
  std::expected<std::uint64_t, std::string> run(const std::string& url,
                                                const std::uint64_t* remaining = nullptr) {
    DownloadProgress progress{emitter, manifest_path, last_emission, remaining};
    return download_file(session, url, file, progress);
  }
  // Reads the whole target back, including whatever a failed transfer left behind.
  std::string written() const { return test::read_file(target); }
};

// With no length, Connection: close makes the body end when the server closes the socket.
std::string head_without_length(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(body);
}

// The length text is inserted verbatim, so malformed or oversized values reach the client as
// written.
std::string head_with_length(std::string_view length, std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(length) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

// Only '/' separates segments: a trailing slash leaves an empty name, and a backslash stays part
// of the name.
TEST(ManifestFileName, IsTheLastSegmentOfThePath) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"zone/english/patch.ff", "patch.ff"},
      {"x", "x"},
      {"a/", ""},
      {"", ""},
      {"/zelvo.exe", "zelvo.exe"},
      {"a\\b.dll", "a\\b.dll"},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(manifest_file_name(path), name) << path;
  }
}

TEST(DownloadFile, WritesAMultiMebibyteBodyIntactAndAnswersItsLength) {
  Mirror mirror;
  // A size of 5 MiB plus 333 bytes is no multiple of any power-of-two chunk and lies above the 4
  // MiB threshold.
  const auto body = pattern_body(5 * 1024 * 1024 + 333);
  mirror.serve("/files/zone/english/patch.ff", body, "application/octet-stream");
  Download download;

  const auto result = download.run(mirror.base_url() + "/files/zone/english/patch.ff");

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, body.size());
  EXPECT_TRUE(download.written() == body) << "the file differs from the body";
  // Exactly one GET is expected, so the download neither retries nor probes first.
  EXPECT_EQ(mirror.requests(),
            (std::vector<test::Request>{{"GET", "/files/zone/english/patch.ff", "zelvo/0.12.0"}}));
  for (const auto& entry : download.emitter.entries) {
    EXPECT_EQ(entry.record.total_size, body.size());
    EXPECT_EQ(entry.record.file, "patch.ff");
    EXPECT_LE(entry.record.current_downloaded, entry.file_size);
  }
}

// A body of zero bytes completes at once, so no record is due and the file stays empty.
TEST(DownloadFile, AnEmptyBodyIsZeroBytesAndNoRecord) {
  FaultServer server;
  server.respond_with("/empty.ff", raw_response(""));
  Download download;

  EXPECT_EQ(download.run(server.base_url() + "/empty.ff"), 0u);
  EXPECT_TRUE(download.emitter.entries.empty());
  EXPECT_EQ(download.written(), "");
}

TEST(DownloadFile, AnErrorStatusFailsAndWritesNothing) {
  Mirror mirror;
  mirror.serve("/broken.ff", "<html><body>Internal Server Error</body></html>", "text/html", 500);
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/missing.ff", "HTTP status client error (404) for url (" + mirror.base_url() + "/missing.ff)"},
      {"/broken.ff", "HTTP status server error (500) for url (" + mirror.base_url() + "/broken.ff)"},
  };
  for (const auto& [path, expected] : cases) {
    // A fresh Download per case, so each case checks an empty file of its own.
    Download download;
    const auto result = download.run(mirror.base_url() + path);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(download.written(), "") << path;
    EXPECT_TRUE(download.emitter.entries.empty()) << path;
  }
}

TEST(DownloadFile, AContentLengthIsReadAsAnUnsigned64BitDecimalOrFailsWritingNothing) {
  struct Case {
    std::string_view length;
    std::optional<std::string_view> error;  // none: accepted
  };
  const std::vector<Case> cases = {
      {"abc", "invalid digit found in string"},
      // libcurl refuses an empty value before the launcher reads it; it counts as no number.
      {"", "invalid digit found in string"},
      {"-5", "invalid digit found in string"},
      {"5abc", "invalid digit found in string"},
      {"18446744073709551616", "number too large to fit in target type"},
      // The digits overflow before the stray character is reached.
      {"99999999999999999999x", "number too large to fit in target type"},
      {"+5", std::nullopt},
  };
  FaultServer server;
  // Each case gets its own path, so every response stays registered on the shared server without
  // replacing another.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [length, error] = cases[i];
    SCOPED_TRACE("Content-Length: " + std::string(length));
    const auto path = "/" + std::to_string(i) + ".ff";
    server.respond_with(path, head_with_length(length, "hello"));
    Download download;
    const auto result = download.run(server.base_url() + path);
    if (error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *error);
      EXPECT_EQ(download.written(), "");
    } else {
      EXPECT_EQ(result, 5u);
      EXPECT_EQ(download.written(), "hello");
    }
    // Every case here ends after a five-byte body, well before a record would be due.
    EXPECT_TRUE(download.emitter.entries.empty());
  }
}

// Both lengths lie past the signed 64-bit maximum; libcurl counts the remaining bytes down from
// them: 9223372036854775808 minus the 5 bytes of "hello" is 9223372036854775803.
TEST(DownloadFile, ABodyShorterThanALengthPastLibcurlsRangeFailsAndKeepsWhatArrived) {
  // Lengths past 64 bits are refused before the body (the table above).
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"9223372036854775808", "9223372036854775803"},
      {"18446744073709551615", "18446744073709551610"},
  };
  FaultServer server;
  for (const auto& [length, remaining] : cases) {
    SCOPED_TRACE("Content-Length: " + std::string(length));
    server.respond_with("/patch.ff", head_with_length(length, "hello"));
    Download download;
    const auto result = download.run(server.base_url() + "/patch.ff");
    EXPECT_EQ(result, std::unexpected("error reading a body from connection: transfer closed with " +
                                      std::string(remaining) + " bytes remaining to read"));
    EXPECT_EQ(download.written(), "hello");
  }
}

TEST(DownloadFile, AMissingContentLengthIsWarnedAndAnnouncedAsZero) {
  const auto body = pattern_body(4000);
  FaultServer server;
  // Paced, so that the transfer outlasts the record interval and records are sent.
  server.respond_with("/patch.ff", head_without_length(body), FaultAction::paced(1000, 150ms));
  test::LogCapture log;
  Download download;

  const auto result = download.run(server.base_url() + "/patch.ff");

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, body.size());
  EXPECT_TRUE(download.written() == body);
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(
                lines, "WARN zelvo_launcher::zelvo::install: Response missing 'Content-Length' header"),
            lines.end());
  ASSERT_FALSE(download.emitter.entries.empty());
  for (const auto& entry : download.emitter.entries) {
    // With no length to read, every record announces a total size of 0.
    EXPECT_EQ(entry.record.total_size, 0u);
  }
}

// Small files are written as they arrive; large ones (4 MiB and more) by a writer of their own.
// Each behaviour below holds on both roads.
struct BodySize {
  std::size_t size;
  std::size_t part;  // where a fault strikes
};
// 10,000 bytes with a fault at 4,000, and 6 MiB with a fault at 3 MiB.
constexpr BodySize body_sizes[] = {{10'000, 4'000}, {6 * 1024 * 1024, 3 * 1024 * 1024}};

TEST(DownloadFile, ABodyCutShortFailsAndKeepsWhatArrived) {
  for (const auto& [size, part] : body_sizes) {
    SCOPED_TRACE(size);
    const auto body = pattern_body(size);
    FaultServer server;
    server.respond_with("/patch.ff", raw_response(body), FaultAction::drop_mid_body(part));
    Download download;

    const auto result = download.run(server.base_url() + "/patch.ff");

    ASSERT_FALSE(result.has_value()) << "a cut body was answered as " << *result << " bytes";
    EXPECT_TRUE(result.error().starts_with("error reading a body from connection: ")) << result.error();
    // The file holds exactly the bytes sent before the drop, with nothing removed.
    EXPECT_TRUE(download.written() == body.substr(0, part));
  }
}

TEST(DownloadFile, BytesReachTheFileWhileTheBodyIsStillArriving) {
  for (const auto& [size, part] : body_sizes) {
    SCOPED_TRACE(size);
    const auto body = pattern_body(size);
    // Held on the heap so it can be destroyed while the transfer thread is still blocked on the
    // stalled body.
    auto server = std::make_unique<FaultServer>();
    server->respond_with("/patch.ff", raw_response(body), FaultAction::stall_after(part));
    Download download;
    // Starts with a value so that the variable is valid before the thread assigns to it.
    std::expected<std::uint64_t, std::string> result = 0;
    std::thread transfer([&] { result = download.run(server->base_url() + "/patch.ff"); });

    const auto deadline = Clock::now() + 20s;
    // Polls every 5 ms for up to 20 s until the stalled prefix is on disk; if the deadline passes,
    // the size check below fails instead of the test hanging.
    while (platform::file_size(download.target).value_or(0) < part && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    const auto size_while_stalled = platform::file_size(download.target).value_or(0);
    server.reset();  // the peer goes away mid-body
    transfer.join();

    // Reaching part while the body is still stalled shows that bytes are written as they arrive,
    // not only at the end.
    EXPECT_EQ(size_while_stalled, part);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(download.written() == body.substr(0, part));
  }
}

TEST(DownloadFile, AFailedWriteFailsWithTheSystemsText) {
  for (const auto& [size, part] : body_sizes) {
    SCOPED_TRACE(size);
    Mirror mirror;
    mirror.serve("/patch.ff", pattern_body(size), "application/octet-stream");
    Download download;
    // Closing the file first makes the first write fail, which the test expects to surface as
    // EBADF's system text.
    ASSERT_TRUE(download.file.close().has_value());

    const auto result = download.run(mirror.base_url() + "/patch.ff");

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), platform::os_error_text(EBADF));
  }
}

TEST(DownloadFile, AfterASlowFirstByteTheFirstStepIsRecordedAndNothingMore) {
  const auto body = pattern_body(3000);
  FaultServer server;
  // The 300 ms pause puts the first chunk past the record interval; the rest of the 3000 bytes
  // follow at once and fall within one interval.
  server.respond_with("/patch.ff", raw_response(body), FaultAction::slow_first_byte(300ms));
  Download download;

  const auto result = download.run(server.base_url() + "/patch.ff");

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, 3000u);
  // The first step comes 300 ms after the clock was set; the rest follow within microseconds.
  ASSERT_EQ(download.emitter.entries.size(), 1u);
  const auto& entry = download.emitter.entries.front();
  // The first chunk is written whole before its first step is accounted.
  EXPECT_EQ(entry.record.current_downloaded, std::min<std::uint64_t>(1024, entry.file_size));
  EXPECT_GT(entry.record.current_downloaded, 0u);
  // total_size is the 3000 from the header, and total_size_remaining is 0 because no remaining was
  // given.
  EXPECT_EQ(entry.record, (InstallProgress{entry.record.current_downloaded, 3000,
                                           InstallProgressState::Downloading, "patch.ff", 0}));
  EXPECT_GE(entry.at - download.started, 100ms);
}

TEST(DownloadFile, RecordsOnAPacedBodyAreSpacedAndNeverAheadOfTheFile) {
  // 15,000 bytes sent 2,500 at a time, 150 ms apart: five gaps of 150 ms make about 750 ms.
  const auto body = pattern_body(6 * 2500);
  const std::uint64_t remaining = 987'654'321;
  // Runs once with remaining set to 987,654,321 and once with null, to check that each record
  // passes it through or reports 0.
  for (const std::uint64_t* given : {&remaining, static_cast<const std::uint64_t*>(nullptr)}) {
    SCOPED_TRACE(given ? "remaining given" : "remaining not given");
    FaultServer server;
    server.respond_with("/patch.ff", raw_response(body), FaultAction::paced(2500, 150ms));
    Download download;

    const auto result = download.run(server.base_url() + "/patch.ff", given);

    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(download.written() == body);
    const auto& entries = download.emitter.entries;
    ASSERT_FALSE(entries.empty()) << "a transfer of 750 ms sent no record";
    EXPECT_GE(entries.front().at - download.started, 100ms);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& record = entries[i].record;
      EXPECT_EQ(record.state, InstallProgressState::Downloading);
      EXPECT_EQ(record.file, "patch.ff");
      EXPECT_EQ(record.total_size, body.size());
      EXPECT_EQ(record.total_size_remaining, given ? remaining : 0u);
      EXPECT_GT(record.current_downloaded, 0u);
      EXPECT_LE(record.current_downloaded, entries[i].file_size) << "record " << i;
      if (i > 0) {
        // Records are at least 100 ms apart, and current_downloaded never goes backwards.
        EXPECT_GE(entries[i].at - entries[i - 1].at, 100ms) << "record " << i;
        EXPECT_GE(record.current_downloaded, entries[i - 1].record.current_downloaded) << "record " << i;
      }
    }
  }
}

TEST(DownloadFile, AFailedRecordAbortsWithItsText) {
  for (const auto& [size, part] : body_sizes) {
    SCOPED_TRACE(size);
    const auto body = pattern_body(size);
    FaultServer server;
    // Paced in eighths, so the transfer is still running when the first record is due and fails.
    server.respond_with("/patch.ff", raw_response(body), FaultAction::paced(size / 8, 150ms));
    Download download;
    download.emitter.fail_with = "the window is gone";

    const auto result = download.run(server.base_url() + "/patch.ff");

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "the window is gone");
    EXPECT_EQ(download.emitter.entries.size(), 1u);
    // A shorter file shows that the transfer stopped at the failed record instead of running to
    // the end.
    EXPECT_LT(download.written().size(), body.size()) << "the transfer went on after the failed record";
  }
}

}  // namespace
}  // namespace zelvo::core
