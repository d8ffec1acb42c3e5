#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo::test {

// One POST as a fake ingest server received it. `sequence` orders requests across every fake
// ingest server of the test process.
struct Received {
  std::size_t sequence = 0;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A fake ingest endpoint (crash reports, usage events) on 127.0.0.1 at a free port: records every
// POST with its headers and body and answers as told (200 "{}" until told otherwise).
class IngestServer {
 public:
  IngestServer();
  ~IngestServer();
  IngestServer(const IngestServer&) = delete;
  IngestServer& operator=(const IngestServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;

  // The answer to the requests from now on.
  void answer(int status, std::vector<std::pair<std::string, std::string>> headers = {},
              std::string body = "{}");

  // From now on each answer leaves this long after its request has been recorded: a slow service.
  void delay(std::chrono::milliseconds pause);

  std::vector<Received> received() const;

  // Waits until `count` requests have come, at most `limit`; what has come by then.
  std::vector<Received> wait_for(std::size_t count,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The event of a crash-report envelope: the JSON of its one item (the third line).
nlohmann::json envelope_event(const std::string& body);

// "<dsn of a project 42 with the key 0123...>" at `server`.
std::string fake_dsn(const IngestServer& server);

// The usage events of a request body: its JSON array.
nlohmann::json usage_events(const std::string& body);

}  // namespace zelvo::test
