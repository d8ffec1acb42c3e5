/*
 * Tests three parts of the HTTP layer. get_text fetches a URL on a Runtime and returns the body
 * decoded to UTF-8 or an error text; decode_text is also tested on its own. Session runs blocking
 * GETs, handing the final response head and then body chunks to caller handlers, and either
 * handler can end the transfer by returning an error text. All servers are local: Mirror serves
 * fixed files and records requests, FaultServer sends raw responses with a chosen stall, pace or
 * drop, and two socket classes give ports that refuse or never finish a connection.
 */
#include "net/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "net/runtime.hpp"
#include "support/mirror.hpp"

namespace zelvo::net::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace std::string_view_literals;
using test::FaultAction;
using test::FaultServer;
using test::Mirror;
using test::raw_response;

// Opening of the error for a request that got no response; the URL, a closing parenthesis and the
// cause follow.
constexpr std::string_view sending_error = "error sending request for url (";
// Opening of the error for a transfer that failed after the head, while the body was being read.
constexpr std::string_view body_error = "error reading a body from connection: ";

// Uses its own runtime with default limits and waits up to 60 s for the coroutine's future.
std::expected<std::string, std::string> fetch_text(const std::string& url) {
  Runtime runtime(2, 2);
  auto result = asio::co_spawn(runtime.executor(), get_text(runtime, url), asio::use_future);
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "get_text(" << url << ") did not finish";
    std::abort();  // the blocking thread is stuck in the transfer; the runtime could not be joined
  }
  return result.get();
}

// Sends the request and returns only the text or the error, dropping the rest of the response.
asio::awaitable<std::expected<std::string, std::string>> text_of(Runtime& runtime, std::string url,
                                                                 TextRequest request) {
  auto asked = get_text(runtime, std::move(url), std::move(request));
  auto response = co_await std::move(asked);
  if (!response) {
    co_return std::unexpected(std::move(response.error()));
  }
  co_return std::move(response->text);
}

// get_text(url) on `runtime`, the text kept unless `keep_text` is false. When it has not answered
// within 20 s, `unblock` takes its server down so that it does, and the test fails.
std::expected<std::string, std::string> fetch_text(Runtime& runtime, const std::string& url,
                                                   const std::function<void()>& unblock,
                                                   TextKind kind = TextKind::manifest,
                                                   bool keep_text = true) {
  TextRequest request;
  request.kind = kind;
  request.keep_text = keep_text;
  auto result =
      asio::co_spawn(runtime.executor(), text_of(runtime, url, std::move(request)), asio::use_future);
  // 20 s is longer than any limit these tests set. After unblock takes the server down the
  // transfer ends, so result.get() returns instead of blocking.
  if (result.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "get_text(" << url << ") waited for a server that had stopped sending";
    unblock();
  }
  return result.get();
}

// No length and Connection: close, so the body ends only when the server closes the connection.
std::string head_without_length(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(body);
}

// The length goes out exactly as given, so tests can send values with a sign or past 64 bits.
std::string head_with_length(std::string_view length, std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(length) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

// A loopback port that refuses connections: bound, so nobody else takes it, but not listening.
class RefusingPort {
 public:
  // Binding to port 0 lets the system pick a free port, which getsockname reads back. Without
  // listen, connections to it are refused.
  RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (socket_ < 0) {
      throw std::runtime_error("could not open a socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // The destructor does not run for an object whose constructor throws.
      ::close(socket_);
      throw std::runtime_error("could not reserve a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(socket_); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int socket_;
  int port_ = 0;
};

// A loopback port whose listener never accepts and whose queue is full: a connection to it is
// never set up (Linux drops the SYN of a connection that the queue cannot take).
class UnacceptingPort {
 public:
  // The listener binds a free loopback port like RefusingPort but does listen, with a queue of 0,
  // and never calls accept.
  UnacceptingPort() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener_);
      throw std::runtime_error("could not listen on a loopback port");
    }
    port_ = ntohs(address.sin_port);
    // A queue of length 0 takes one connection; the second waits for a SYN that is never answered.
    for (int& filler : fillers_) {
      // Nonblocking, so connect returns at once instead of waiting on the handshake. Its result is
      // ignored: only the connection attempt matters.
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (filler >= 0) {
        (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      }
    }
  }
  ~UnacceptingPort() {
    for (const int filler : fillers_) {
      ::close(filler);
    }
    ::close(listener_);
  }
  // Not copyable, since a copy would close the same descriptors a second time.
  UnacceptingPort(const UnacceptingPort&) = delete;
  UnacceptingPort& operator=(const UnacceptingPort&) = delete;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_;
  // -1 marks a filler whose socket could not be opened.
  std::array<int, 2> fillers_{-1, -1};
  int port_ = 0;
};

// What a session's handlers saw, in order: "head" for the head, then each body chunk.
struct Recorder {
  std::vector<std::string> events;
  std::vector<ResponseHead> heads;
  std::string body;

  // Records the head and accepts it by returning no error.
  Session::HeadHandler head_handler() {
    return [this](const ResponseHead& head) -> std::optional<std::string> {
      events.push_back("head");
      heads.push_back(head);
      return std::nullopt;
    };
  }
  // Appends each chunk to body and accepts it.
  Session::BodyHandler body_handler() {
    return [this](std::span<const char> chunk) -> std::optional<std::string> {
      events.push_back("body");
      body.append(chunk.data(), chunk.size());
      return std::nullopt;
    };
  }
};

// Compares only the fields these tests set. content_length is the header text as sent, or none,
// not a parsed number.
void expect_head(const ResponseHead& actual, const ResponseHead& expected) {
  EXPECT_EQ(actual.status, expected.status);
  EXPECT_EQ(actual.content_length, expected.content_length);
  EXPECT_EQ(actual.content_type, expected.content_type);
}

// Gives a repeatable body from a fixed-seed linear congruential step, keeping the top byte of each
// state. A lost, repeated or reordered chunk therefore changes the bytes received, which would not
// show with one repeated character.
std::string pattern_body(std::size_t size) {
  std::string body(size, '\0');
  std::uint32_t state = 12345;
  for (auto& byte : body) {
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 24);
  }
  return body;
}

TEST(GetText, ReturnsTheBodyAndSendsOnlyTheLauncherUserAgent) {
  Mirror mirror;
  mirror.serve("/files.json", R"([{"name":"zelvo.exe"}])");
  EXPECT_EQ(fetch_text(mirror.base_url() + "/files.json"), R"([{"name":"zelvo.exe"}])");
  // One GET carrying the launcher's user agent: get_text sends no extra or repeated request.
  EXPECT_EQ(mirror.requests(), (std::vector<test::Request>{{"GET", "/files.json", "zelvo/0.12.0"}}));
}

TEST(GetText, ReturnsTheBodyWhateverTheStatus) {
  Mirror mirror;
  mirror.serve("/broken.json", "<html><body>Internal Server Error</body></html>", "text/html", 500);
  EXPECT_EQ(fetch_text(mirror.base_url() + "/broken.json"),
            "<html><body>Internal Server Error</body></html>");
  // A path the Mirror does not serve still returns a body, the server's Not Found page, rather
  // than an error.
  const auto missing = fetch_text(mirror.base_url() + "/missing.json");
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_NE(missing->find("Not Found"), std::string::npos) << *missing;
}

TEST(GetText, DecodesTheBodyInTheCharsetOfItsContentType) {
  Mirror mirror;
  mirror.serve("/utf16.txt", "\x41\x00\xAC\x20"s, "text/plain; charset=utf-16le");
  mirror.serve("/latin1.txt", "caf\xE9", "text/plain; charset=ISO-8859-1");
  mirror.serve("/marked.json", "\xEF\xBB\xBF{}");
  mirror.serve("/malformed.json",
               "a\xFF"
               "b");
  // Each body reaches the caller as UTF-8. The charset parameter chooses the decoding, a byte
  // order mark is dropped, and an invalid byte becomes U+FFFD.
  EXPECT_EQ(fetch_text(mirror.base_url() + "/utf16.txt"), "A€");
  EXPECT_EQ(fetch_text(mirror.base_url() + "/latin1.txt"), "café");
  EXPECT_EQ(fetch_text(mirror.base_url() + "/marked.json"), "{}");
  EXPECT_EQ(fetch_text(mirror.base_url() + "/malformed.json"), "a\uFFFDb");
}

TEST(GetText, NamesTheAddressWhenTheRequestCannotBeSent) {
  RefusingPort port;
  const auto url = port.base_url() + "/files.json";
  const auto result = fetch_text(url);
  ASSERT_FALSE(result.has_value());
  // The error names the full URL, then ": " and a cause that must not be empty.
  const auto prefix = std::string(sending_error) + url + "): ";
  EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
  EXPECT_GT(result.error().size(), prefix.size()) << "the cause is missing";
}

TEST(GetText, FollowsRedirects) {
  Mirror mirror;
  mirror.serve("/files.json", "[]");
  FaultServer server;
  // The redirect points to a different server. Only the final body is returned, and the mirror
  // sees exactly one request.
  server.respond_with("/old",
                      raw_response("", "Location: " + mirror.base_url() + "/files.json\r\n", "302 Found"));
  EXPECT_EQ(fetch_text(server.base_url() + "/old"), "[]");
  EXPECT_EQ(mirror.requests(), (std::vector<test::Request>{{"GET", "/files.json", "zelvo/0.12.0"}}));
}

// Twelve requests to a server that never answers must not delay a later request to another server.
// Destroying the runtime must then end them without an answer.
TEST(GetText, HungServersDelayNoOtherRequestAndEndWithTheRuntime) {
  constexpr std::size_t hung_requests = 12;
  // Fewer threads of every kind than hung requests. Declared before the servers, so that a failed
  // check lets the servers go first and the runtime never waits on them.
  auto runtime = std::make_unique<Runtime>(2, 2);
  auto silent = std::make_unique<FaultServer>();  // accepts and never answers
  silent->respond_with("/stats.json", raw_response("{}"),
                       FaultAction::slow_first_byte(std::chrono::hours(1)));
  Mirror mirror;
  mirror.serve("/files.json", "[]");

  std::vector<std::future<std::expected<std::string, std::string>>> hung;
  for (std::size_t i = 0; i < hung_requests; ++i) {
    hung.push_back(asio::co_spawn(runtime->executor(), get_text(*runtime, silent->base_url() + "/stats.json"),
                                  asio::use_future));
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Waits until the silent server has received all twelve, so they are really in flight before the
  // healthy request is sent.
  while (silent->requests().size() < hung_requests && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(silent->requests().size(), hung_requests);

  auto healthy = asio::co_spawn(runtime->executor(), get_text(*runtime, mirror.base_url() + "/files.json"),
                                asio::use_future);
  ASSERT_EQ(healthy.wait_for(20s), std::future_status::ready) << "a request waited behind hung ones";
  EXPECT_EQ(healthy.get(), "[]");
  for (auto& request : hung) {
    // Still unanswered, so the healthy request did not release them.
    EXPECT_EQ(request.wait_for(0s), std::future_status::timeout);
  }

  // The silent server still holds every connection open: only the runtime can end them.
  auto destroyed = std::async(std::launch::async, [&runtime] { runtime.reset(); });
  if (destroyed.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "destroying the runtime waited for the hung requests";
    silent.reset();
    destroyed.wait();
  }
  for (auto& request : hung) {
    ASSERT_EQ(request.wait_for(0s), std::future_status::ready);
    // The coroutines are dropped with the runtime, so each future's promise is abandoned and get
    // throws future_error instead of giving a value.
    EXPECT_THROW(request.get(), std::future_error) << "a hung request answered";
  }
}

TEST(GetText, GivesUpOnAServerThatNeverAnswersStallsOrTrickles) {
  // Below 1024 bytes per second for one second counts as stalled, and a connection gets one second
  // to be set up.
  HttpLimits limits;
  limits.connect_timeout = 1s;
  limits.low_speed_bytes = 1024;
  limits.low_speed_time = 1s;
  const std::string body = pattern_body(64 * 1024);
  struct Case {
    std::string_view name;
    FaultAction action;
    std::string_view error_prefix;  // the sending error is followed by the address
  };
  // A server that never sends a head fails with a sending error. One that stops or trickles after
  // the head fails with a body error. One byte every 200 ms is 5 bytes a second, far under the
  // floor.
  const std::vector<Case> cases = {
      {"accepts and never answers", FaultAction::slow_first_byte(std::chrono::hours(1)), sending_error},
      {"goes silent mid-body", FaultAction::stall_after(4096), body_error},
      {"sends a byte every 200 ms", FaultAction::paced(1, 200ms), body_error},
  };
  for (const auto kind : {TextKind::manifest, TextKind::document}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, as a {}", c.name, kind == TextKind::manifest ? "manifest" : "document"));
      // A fresh runtime and server for each case, so a stuck transfer in one case cannot slow the
      // next.
      Runtime runtime(2, 2, limits);
      auto server = std::make_unique<FaultServer>();
      server->respond_with("/files.json", raw_response(body), c.action);
      const auto result = fetch_text(
          runtime, server->base_url() + "/files.json", [&server] { server.reset(); }, kind);
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    }
  }
}

// The connect timeout alone ends the attempt, and the result is a sending error naming the URL.
TEST(GetText, GivesUpOnAConnectionThatIsNeverSetUp) {
  UnacceptingPort port;
  HttpLimits limits;
  limits.connect_timeout = 1s;
  Runtime runtime(2, 2, limits);
  const auto url = port.base_url() + "/stats.json";
  // Nothing to take down: the port only goes with the test.
  const auto result = fetch_text(
      runtime, url, [] {}, TextKind::document);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(std::string(sending_error) + url + "): ")) << result.error();
}

TEST(GetText, ADocumentHasAnOverallLimitWhileAManifestThatKeepsMovingCompletes) {
  // About 20 KiB a second, far above the floor, for about 3 s: longer than a document may take.
  const std::string body(60 * 1024, 'm');
  HttpLimits limits;
  limits.low_speed_bytes = 1024;
  limits.low_speed_time = 1s;
  // The document's 1 s total is the only overall timeout. The manifest has none, and since the
  // pace never drops under the speed floor it reads all 60 KiB.
  limits.document.timeout = 1s;
  Runtime runtime(2, 2, limits);
  auto server = std::make_unique<FaultServer>();
  server->respond_with("/slow", raw_response(body), FaultAction::paced(2048, 100ms));
  const auto url = server->base_url() + "/slow";
  const auto unblock = [&server] { server.reset(); };

  const auto document = fetch_text(runtime, url, unblock, TextKind::document);
  ASSERT_FALSE(document.has_value());
  EXPECT_TRUE(document.error().starts_with(body_error)) << document.error();
  // The same URL is fetched again, and the server sends the whole paced response from the start.
  const auto manifest = fetch_text(runtime, url, unblock, TextKind::manifest);
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_TRUE(*manifest == body) << "the manifest was cut short";
}

// For a document, a body of exactly max_body_bytes passes and one byte more fails. The manifest's
// own, larger limit lets the same 1001 bytes through.
TEST(GetText, EachKindOfTextHasItsOwnCeiling) {
  HttpLimits limits;
  limits.manifest.max_body_bytes = 64 * 1024;
  limits.document.max_body_bytes = 1000;
  Runtime runtime(2, 2, limits);
  Mirror mirror;
  mirror.serve("/at-ceiling", std::string(1000, 'd'));
  mirror.serve("/past-ceiling", std::string(1001, 'd'));
  const auto url = mirror.base_url() + "/past-ceiling";
  EXPECT_EQ(fetch_text(
                runtime, mirror.base_url() + "/at-ceiling", [] {}, TextKind::document),
            std::string(1000, 'd'));
  EXPECT_EQ(fetch_text(
                runtime, url, [] {}, TextKind::document),
            std::unexpected("the response from " + url + " is larger than 1000 bytes"));
  EXPECT_EQ(fetch_text(
                runtime, url, [] {}, TextKind::manifest),
            std::string(1001, 'd'));
}

TEST(GetText, StopsAtTheBodyLimitWithoutReadingFurther) {
  constexpr std::size_t limit = 64 * 1024;
  HttpLimits limits;
  limits.manifest.max_body_bytes = limit;
  Runtime runtime(2, 2, limits);
  const std::string at_limit(limit, 'a');
  // Far more than the limit: a body that would take minutes to arrive in full.
  const std::string endless(16 * 1024 * 1024, 'x');
  // Each chunk size line is 1000 in hex, which is 4096, matching each slice. There is no final
  // zero-length chunk, so the body never ends.
  std::string endless_chunks;
  for (std::size_t sent = 0; sent < endless.size(); sent += 4096) {
    endless_chunks += "1000\r\n" + endless.substr(sent, 4096) + "\r\n";
  }
  struct Case {
    std::string_view name;
    std::string response;
    FaultAction action;
    bool accepted;
  };
  // raw_response announces a Content-Length, so the last case can only be refused from that
  // header, before any body byte arrives.
  const std::vector<Case> cases = {
      {"a body of exactly the limit", raw_response(at_limit), FaultAction::close(), true},
      {"one byte more", raw_response(at_limit + "b"), FaultAction::close(), false},
      {"an endless body without a length", head_without_length(endless), FaultAction::paced(4096, 5ms),
       false},
      {"an endless chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + endless_chunks,
       FaultAction::paced(4096, 5ms), false},
      // The server stops sending and keeps the connection: only a client that stops at the limit
      // answers.
      {"more than the limit, then silence", head_without_length(endless),
       FaultAction::stall_after(limit + 4096), false},
      {"a length past the limit, then silence", raw_response(at_limit + "b"), FaultAction::stall_after(0),
       false},
  };
  // A request whose text is not kept is held to the same limit.
  for (const bool keep_text : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (keep_text ? "" : ", the text not kept"));
      auto server = std::make_unique<FaultServer>();
      server->respond_with("/files.json", c.response, c.action);
      const auto url = server->base_url() + "/files.json";
      const auto result = fetch_text(
          runtime, url, [&server] { server.reset(); }, TextKind::manifest, keep_text);
      if (c.accepted) {
        // A request that keeps no text returns an empty string on success.
        EXPECT_TRUE(result == (keep_text ? at_limit : std::string()));
      } else {
        // The message gives the limit in bytes: 64 * 1024 is 65536.
        EXPECT_EQ(result, std::unexpected("the response from " + url + " is larger than 65536 bytes"));
      }
    }
  }
}

TEST(GetText, ABodyShorterThanAHugeContentLengthIsAFailedRead) {
  // With no body limit, lengths up to 2^64 - 1 are accepted and fail only when the connection
  // closes after five bytes. The remainder reported is the declared length minus 5.
  Runtime runtime(2, 2);  // no limit on the body
  FaultServer server;
  struct Case {
    std::string_view length;
    std::string_view remaining;  // empty: refused for its announced size
  };
  const std::vector<Case> cases = {
      {"9223372036854775808", "9223372036854775803"},
      {"18446744073709551615", "18446744073709551610"},
      {"18446744073709551616", ""},  // more than any limit allows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto path = "/" + std::string(c.length);
    // One path per length, so each case has its own response on the shared server.
    server.respond_with(path, head_with_length(c.length, "hello"));
    const auto url = server.base_url() + path;
    // A length past 64 bits is refused before the body, and the message names the largest 64-bit
    // value as the limit.
    const auto expected = c.remaining.empty()
                              ? "the response from " + url + " is larger than 18446744073709551615 bytes"
                              : "error reading a body from connection: transfer closed with " +
                                    std::string(c.remaining) + " bytes remaining to read";
    EXPECT_EQ(fetch_text(runtime, url, [] {}), std::unexpected(expected));
  }
}

TEST(DecodeText, FollowsTheByteOrderMarkThenTheCharsetThenUtf8) {
  const std::string_view replacement = "\uFFFD";
  struct Case {
    std::string_view name;
    std::string_view body;
    std::string_view content_type;
    std::string expected;
  };
  // A byte order mark wins first, then the charset parameter, matched regardless of case, quotes
  // or other parameters, then UTF-8. An unknown charset falls back to UTF-8. iso-8859-1, latin1,
  // us-ascii and cp1252 all read as windows-1252, whose undefined bytes become the C1 controls of
  // the same value.
  const std::vector<Case> cases = {
      {"valid UTF-8 is kept", "żółw ✓ 𝄞", "application/json", "żółw ✓ 𝄞"},
      {"no content type means UTF-8", "żółw", "", "żółw"},
      {"an unknown charset means UTF-8", "żółw", "text/plain; charset=shift_jis", "żółw"},
      {"a UTF-8 mark is removed", "\xEF\xBB\xBF{}", "application/json", "{}"},
      {"a mark alone leaves nothing", "\xEF\xBB\xBF", "", ""},
      {"a mark wins over the charset", "\xEF\xBB\xBF\xC3\xA9", "text/plain; charset=windows-1252", "é"},
      {"a UTF-16LE mark",
       "\xFF\xFE"
       "A\0\xAC\x20"sv,
       "", "A€"},
      {"a UTF-16BE mark",
       "\xFE\xFF"
       "\0A\x20\xAC"sv,
       "text/plain; charset=utf-8", "A€"},
      {"utf-16le", "A\0\x3D\xD8\x00\xDE"sv, "text/plain; charset=utf-16le", "A😀"},
      {"utf-16 is little-endian", "A\0"sv, "text/plain; charset=utf-16", "A"},
      {"quoted UTF-16BE in capitals", "\0A\xD8\x3D\xDE\x00"sv, "text/plain; Charset=\"UTF-16BE\"", "A😀"},
      {"utf8", "\xC3\xA9", "text/plain;charset=utf8", "é"},
      {"iso-8859-1 reads as windows-1252", "\xE9\x80", "text/plain; charset=iso-8859-1", "é€"},
      {"latin1", "\xE9", "text/html; charset=latin1", "é"},
      {"us-ascii", "\x93quoted\x94", "text/plain; charset=us-ascii", "“quoted”"},
      {"cp1252 undefined bytes", "\x81\x9D", "text/plain; charset=cp1252", "\xC2\x81\xC2\x9D"},
      {"windows-1252 after another parameter", "\xFF", "text/plain; format=flowed; charset=windows-1252",
       "ÿ"},
      {"an invalid byte",
       "a\xFF"
       "b",
       "",
       "a\uFFFD"
       "b"},
      {"lone continuation bytes", "\x80\x80", "", "\uFFFD\uFFFD"},
      {"an overlong two-byte form", "\xC0\xAF", "", "\uFFFD\uFFFD"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "", "\uFFFD\uFFFD\uFFFD"},
      {"an encoded surrogate", "\xED\xA0\x80", "", "\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a truncated sequence is one replacement", "\xE2\x82x", "", "\uFFFDx"},
      {"a truncated sequence at the end", "ok\xF0\x9F\x98", "", "ok\uFFFD"},
      {"a malformed tail after a UTF-8 mark", "\xEF\xBB\xBF\xC3", "", "\uFFFD"},
      {"a lone high surrogate",
       "\x3D\xD8"
       "A\0"sv,
       "text/plain; charset=utf-16le", "\uFFFDA"},
      {"a lone low surrogate", "\0\xDC"sv, "text/plain; charset=utf-16le", "\uFFFD"},
      {"a high surrogate at the end", "\xFE\xFF\xD8\x3D", "", "\uFFFD"},
      {"an odd trailing byte", "A\0B"sv, "text/plain; charset=utf-16le", "A\uFFFD"},
  };
  // A truncated sequence with a valid prefix becomes one U+FFFD. Overlong forms, encoded
  // surrogates and values past U+10FFFF become one U+FFFD per byte. In UTF-16, an unpaired
  // surrogate or an odd trailing byte becomes one U+FFFD.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text(c.body, c.content_type), c.expected);
  }
  // U+FFFD is these three bytes in UTF-8, the form every replacement above expects.
  EXPECT_EQ(replacement, "\xEF\xBF\xBD");
}

TEST(Session, HandsTheFinalHeadOverOnceBeforeTheBody) {
  struct Case {
    std::string_view name;
    std::string response;
    FaultAction action;
    ResponseHead head;
    std::string body;
  };
  // Interim 1xx responses are not handed over, so after 100 Continue the head has no type.
  // content_length is absent for chunked and close-delimited bodies. Header names match in any
  // case, and values are trimmed of surrounding spaces.
  const std::vector<Case> cases = {
      {"with a length and a type",
       raw_response("hello", "Content-Type: text/plain; charset=utf-8\r\n"),
       FaultAction::close(),
       {200, "5", "text/plain; charset=utf-8"},
       "hello"},
      {"delimited by the end of the connection",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end",
       FaultAction::close(),
       {200, std::nullopt, ""},
       "until the end"},
      {"chunked, header names in any case",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\ncontent-TYPE:   application/json  \r\n\r\n"
       "2\r\n{}\r\n0\r\n\r\n",
       FaultAction::keep_open(),
       {200, std::nullopt, "application/json"},
       "{}"},
      {"an empty body", raw_response("", "", "204 No Content"), FaultAction::keep_open(), {204, "0", ""}, ""},
      {"an error status",
       raw_response("<h1>busy</h1>", "Content-Type: text/html\r\n", "503 Service Unavailable"),
       FaultAction::close(),
       {503, "13", "text/html"},
       "<h1>busy</h1>"},
      {"after an interim response",
       "HTTP/1.1 100 Continue\r\nContent-Type: text/html\r\n\r\n" + raw_response("ok"),
       FaultAction::close(),
       {200, "2", ""},
       "ok"},
      {"with a slow first byte",
       raw_response("late"),
       FaultAction::slow_first_byte(std::chrono::milliseconds(200)),
       {200, "4", ""},
       "late"},
  };
  FaultServer server;
  // One session serves every case, so each case also checks that a transfer works after the one
  // before it.
  Session session;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond_with("/file", c.response, c.action);
    Recorder recorder;
    const auto result =
        session.get(server.base_url() + "/file", recorder.head_handler(), recorder.body_handler());
    ASSERT_TRUE(result.has_value()) << result.error();
    expect_head(*result, c.head);
    // Exactly one head per transfer, and it comes before any body event.
    ASSERT_EQ(recorder.heads.size(), 1u);
    expect_head(recorder.heads.front(), c.head);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.front(), "head");
    EXPECT_EQ(recorder.body, c.body);
  }
}

TEST(Session, StreamsALargeBodyCompleteAndInOrderInBufferSizedChunks) {
  // Not a multiple of the buffer, so the last chunk is partial: 6291777 bytes are 96 full buffers
  // plus 321 bytes.
  constexpr std::size_t size = 6 * 1024 * 1024 + 321;
  constexpr std::size_t buffer = 64 * 1024;
  const auto body = pattern_body(size);
  Mirror mirror;
  mirror.serve("/big.bin", body, "application/octet-stream");
  Session session(buffer);
  std::size_t chunks = 0;
  std::size_t largest = 0;
  std::string received;
  const auto result = session.get(
      mirror.base_url() + "/big.bin",
      [](const ResponseHead&) -> std::optional<std::string> { return std::nullopt; },
      [&](std::span<const char> chunk) -> std::optional<std::string> {
        ++chunks;
        largest = std::max(largest, chunk.size());
        received.append(chunk.data(), chunk.size());
        return std::nullopt;
      });
  ASSERT_TRUE(result.has_value()) << result.error();
  expect_head(*result, {200, std::to_string(size), "application/octet-stream"});
  EXPECT_TRUE(received == body) << "received " << received.size() << " of " << size
                                << " bytes, or out of order";
  EXPECT_LE(largest, buffer);
  // More than 96 - 1, so at least 96 chunks: the body was not gathered into a few large pieces.
  EXPECT_GT(chunks, size / buffer - 1);
}

TEST(Session, NeverSucceedsWithABodyCutShort) {
  const auto body = pattern_body(1024 * 1024);
  struct Case {
    std::string_view name;
    std::string response;
    std::size_t body_bytes_sent;
  };
  // drop_mid_body closes the connection after the given number of body bytes. In the chunked case,
  // 600 bytes falls inside the first 0x400-byte (1024-byte) chunk.
  const std::vector<Case> cases = {
      {"mid-way through a known length", raw_response(body), 300 * 1000},
      {"right after the head", raw_response(body), 0},
      {"inside a chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + body.substr(0, 1024) + "\r\n", 600},
  };
  FaultServer server;
  Session session;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond_with("/cut", c.response, FaultAction::drop_mid_body(c.body_bytes_sent));
    Recorder recorder;
    const auto result =
        session.get(server.base_url() + "/cut", recorder.head_handler(), recorder.body_handler());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(body_error)) << result.error();
    EXPECT_GT(result.error().size(), body_error.size()) << "the cause is missing";
    // What arrived before the drop was handed over, but never the whole body.
    EXPECT_LT(recorder.body.size(), body.size());
  }
}

TEST(Session, NeverSucceedsWithABodyShorterThanItsContentLengthHoweverLarge) {
  struct Case {
    std::string_view name;
    std::string response;
    std::optional<std::string_view> remaining;  // none: the body is whole
  };
  // Lengths past what libcurl holds are still checked against what arrives. The remainder is the
  // declared length minus the five bytes of hello, even at thirty digits. A chunked body ignores
  // Content-Length and succeeds.
  const std::vector<Case> cases = {
      {"the largest length libcurl holds", head_with_length("9223372036854775807", "hello"),
       "9223372036854775802"},
      {"2^63", head_with_length("9223372036854775808", "hello"), "9223372036854775803"},
      {"2^63 with a plus sign", head_with_length("+9223372036854775808", "hello"), "9223372036854775803"},
      {"2^64 - 1", head_with_length("18446744073709551615", "hello"), "18446744073709551610"},
      {"2^64", head_with_length("18446744073709551616", "hello"), "18446744073709551611"},
      {"thirty digits", head_with_length("100000000000000000000000000000", "hello"),
       "99999999999999999999999999995"},
      {"a chunked body, whose length does not count",
       "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n",
       std::nullopt},
  };
  FaultServer server;
  Session session;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond_with("/file", c.response);
    Recorder recorder;
    const auto result =
        session.get(server.base_url() + "/file", recorder.head_handler(), recorder.body_handler());
    EXPECT_EQ(recorder.body, "hello") << "every byte received reaches the handler";
    if (c.remaining) {
      EXPECT_EQ(result, std::unexpected("error reading a body from connection: transfer closed with " +
                                        std::string(*c.remaining) + " bytes remaining to read"));
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
    }
  }

  // A 204 has no body, whatever length it announces.
  server.respond_with("/none", "HTTP/1.1 204 No Content\r\nContent-Length: 9223372036854775808\r\n\r\n");
  Recorder recorder;
  // The same session is used again after the failed transfers above.
  const auto none =
      session.get(server.base_url() + "/none", recorder.head_handler(), recorder.body_handler());
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(none->status, 204);
}

TEST(Session, ARefusedHeadEndsTheTransferBeforeItsBodyArrives) {
  auto server = std::make_unique<FaultServer>();
  // The head, then nothing: the body never comes and the connection stays open.
  server->respond_with("/missing.ff", raw_response("<h1>Not Found</h1>", "", "404 Not Found"),
                       FaultAction::stall_after(0));
  const auto url = server->base_url() + "/missing.ff";
  Session session;
  Recorder recorder;
  // Runs on another thread so that a wait for the body can be noticed and broken by taking the
  // server down.
  auto result = std::async(std::launch::async, [&] {
    return session.get(
        url,
        [](const ResponseHead& head) -> std::optional<std::string> {
          return fmt::format("Refused: {}", head.status);
        },
        recorder.body_handler());
  });
  if (result.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the refused transfer waited for its body";
    server.reset();
  }
  EXPECT_EQ(result.get(), std::unexpected(std::string("Refused: 404")));
  // The body handler is never called once the head is refused.
  EXPECT_TRUE(recorder.events.empty());
}

TEST(Session, AHandlersErrorAbortsTheTransferAndIsTheErrorExactly) {
  struct Case {
    std::string_view name;
    std::string path;
    int refused_chunk;  // 0 refuses the head
  };
  const std::vector<Case> cases = {
      {"the head of a large body", "/big.bin", 0},
      {"the head of an empty body", "/empty", 0},
      {"the second chunk", "/big.bin", 2},
  };
  Mirror mirror;
  mirror.serve("/big.bin", pattern_body(4 * 1024 * 1024), "application/octet-stream");
  mirror.serve("/empty", "", "text/plain");
  // A 16 KiB buffer cuts the 4 MiB body into many chunks, so refusing the second leaves most of it
  // unread.
  Session session(16 * 1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int chunks = 0;
    const auto result = session.get(
        mirror.base_url() + c.path,
        [&](const ResponseHead&) -> std::optional<std::string> {
          if (c.refused_chunk == 0) {
            return "Refused: the disk is full (os error 28)";
          }
          return std::nullopt;
        },
        [&](std::span<const char>) -> std::optional<std::string> {
          ++chunks;
          if (chunks == c.refused_chunk) {
            return "Refused: the disk is full (os error 28)";
          }
          return std::nullopt;
        });
    EXPECT_EQ(result, std::unexpected(std::string("Refused: the disk is full (os error 28)")));
    // No handler call follows the refusal. The count stops at the refused chunk, or stays 0 when
    // the head was refused.
    EXPECT_EQ(chunks, c.refused_chunk) << "the transfer went on after the refusal";
    // The session is still usable for the next request.
    Recorder recorder;
    ASSERT_TRUE(session.get(mirror.base_url() + "/empty", recorder.head_handler(), recorder.body_handler()));
  }
}

// An exception from a handler propagates out of get unchanged, and the next get on the session
// still returns the full body.
TEST(Session, AHandlersExceptionLeavesGetAndTheSessionStaysUsable) {
  Mirror mirror;
  mirror.serve("/file", "content", "text/plain");
  Session session;
  const auto accept_head = [](const ResponseHead&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_THROW((void)session.get(mirror.base_url() + "/file", accept_head,
                                 [](std::span<const char>) -> std::optional<std::string> {
                                   throw std::runtime_error("out of memory");
                                 }),
               std::runtime_error);
  Recorder recorder;
  ASSERT_TRUE(session.get(mirror.base_url() + "/file", accept_head, recorder.body_handler()));
  EXPECT_EQ(recorder.body, "content");
}

// keep_open holds the connection, so two gets on one session go over a single accepted connection.
TEST(Session, ReusesItsConnectionForConsecutiveRequests) {
  FaultServer server;
  server.respond_with("/a", raw_response("first"), FaultAction::keep_open());
  server.respond_with("/b", raw_response("second"), FaultAction::keep_open());
  Session session;
  Recorder first;
  Recorder second;
  ASSERT_TRUE(session.get(server.base_url() + "/a", first.head_handler(), first.body_handler()));
  ASSERT_TRUE(session.get(server.base_url() + "/b", second.head_handler(), second.body_handler()));
  EXPECT_EQ(first.body, "first");
  EXPECT_EQ(second.body, "second");
  EXPECT_EQ(server.accepted_connections(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);
}

// Redirect heads reach no handler, and only the final response from the other server is reported.
// The relative Location /middle is resolved against the first server.
TEST(Session, FollowsARedirectAndReportsOnlyTheFinalResponse) {
  FaultServer server;
  Mirror mirror;
  mirror.serve("/files.json", "[]");
  server.respond_with("/old",
                      raw_response("moved", "Location: /middle\r\nContent-Type: text/html\r\n", "302 Found"),
                      FaultAction::keep_open());
  server.respond_with(
      "/middle",
      raw_response("", "Location: " + mirror.base_url() + "/files.json\r\n", "301 Moved Permanently"),
      FaultAction::keep_open());
  server.respond_with("/last", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nthe end");

  Session session;
  Recorder recorder;
  const auto result =
      session.get(server.base_url() + "/old", recorder.head_handler(), recorder.body_handler());
  ASSERT_TRUE(result.has_value()) << result.error();
  // The type is the mirror's application/json, not the text/html sent with the 302.
  expect_head(*result, {200, "2", "application/json"});
  EXPECT_EQ(recorder.body, "[]");
  EXPECT_EQ(recorder.heads.size(), 1u);
  EXPECT_EQ(server.requests(), (std::vector<test::Request>{{"GET", "/old", "zelvo/0.12.0"},
                                                           {"GET", "/middle", "zelvo/0.12.0"}}));
  EXPECT_EQ(mirror.requests(), (std::vector<test::Request>{{"GET", "/files.json", "zelvo/0.12.0"}}));

  // A final response without a length or a type does not inherit the redirect's.
  server.respond_with("/old",
                      raw_response("moved", "Location: /last\r\nContent-Type: text/html\r\n", "302 Found"),
                      FaultAction::keep_open());
  Recorder second;
  const auto last = session.get(server.base_url() + "/old", second.head_handler(), second.body_handler());
  ASSERT_TRUE(last.has_value()) << last.error();
  expect_head(*last, {200, std::nullopt, ""});
  EXPECT_EQ(second.body, "the end");
}

}  // namespace
}  // namespace zelvo::net::http
