/*
 * Drives start_update_check end to end against a loopback HTTP host that serves an update document
 * and a zip package, with hooks that record each question, status report, started program and
 * quit. Every test gets a fresh temporary folder and host, while the signing keys are made once
 * for the whole suite. check() runs one check on a two-thread net::Runtime and waits for its
 * completion callback before reading the Outcome, so the hooks, which may run on runtime threads,
 * share a mutex with that read. The tests cover the accepted path, each refusal (nothing
 * installed, started or quit), unreachable hosts and bad keys, and the log level each outcome is
 * written at.
 */
#include "update/self_update.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/runtime.hpp"
#include "platform/spawn.hpp"
#include "support/child_script.hpp"
#include "support/log_capture.hpp"
#include "support/mirror.hpp"
#include "support/temp_dir.hpp"
#include "update/fixtures.hpp"

namespace zelvo::update {
namespace {

namespace fs = std::filesystem;
using test::update_fixtures::KeyPair;
using test::update_fixtures::write_zip;
using test::update_fixtures::zip_folder;
using test::update_fixtures::ZipEntry;

// The update host on loopback: the document and the package, each answered only to a request
// that accepts its type (406 otherwise), as a strict server would.
class UpdateHost {
 public:
  // Routes are registered before binding, so a request that arrives as soon as listening starts
  // finds them; bind_to_any_port lets the system pick a free port.
  UpdateHost() {
    server_.Get("/launcher/update.json",
                [this](const httplib::Request& request, httplib::Response& response) {
                  // The document's status is configurable so a case can answer 404, 204 or 503,
                  // while the package always gets 200 once its Accept header matches.
                  answer(request, response, "application/json", document_status_, document_);
                });
    server_.Get("/package.zip", [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response, "application/octet-stream", 200, package_);
    });
    // Binding before the thread starts makes port_ valid when the constructor returns, so
    // base_url() can be used right away.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Requests wait in the listen backlog until the server runs; bounded, so a server that never
    // starts fails the test rather than hanging it.
    for (int i = 0; i < 1000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // stop() makes listen_after_bind return, which is what lets the join below finish; joining first
  // would block forever.
  ~UpdateHost() {
    server_.stop();
    thread_.join();
  }
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replaces what both routes answer, under the same lock as answer(), because the handlers run on
  // the server's threads.
  void serve(std::string document, std::string package, int document_status = 200) {
    std::lock_guard lock(mutex_);
    document_ = std::move(document);
    package_ = std::move(package);
    document_status_ = document_status;
  }

  // "<path> <Accept>" of each request so far.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response, const std::string& type,
              int status, const std::string& body) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request.path + " " + request.get_header_value("Accept"));
    if (request.get_header_value("Accept") != type) {
      response.status = 406;
      return;
    }
    response.status = status;
    response.set_content(body, type);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string document_;
  std::string package_;
  int document_status_ = 200;
  std::vector<std::string> requests_;
};

// What the check did through its hooks.
struct Outcome {
  std::vector<std::string> reports;
  std::vector<std::pair<std::string, std::string>> questions;
  std::vector<fs::path> started;
  // Calls of the quit hook; the accepted path expects exactly one and every refusal expects zero.
  int quits = 0;
};

class SelfUpdate : public ::testing::Test {
 protected:
  // Key pairs live under their own temporary folder for the whole suite; TearDownTestSuite deletes
  // them in reverse order so that folder goes last.
  static void SetUpTestSuite() {
    keys_ = new test::TempDir();
    ours_ = new KeyPair(keys_->path() / "ours");
    theirs_ = new KeyPair(keys_->path() / "theirs");
  }
  static void TearDownTestSuite() {
    delete theirs_;
    delete ours_;
    delete keys_;
  }

  // The accepted test expects the started program's folder to sit two levels below this folder.
  fs::path unpack_root() const { return dir_ / "local" / "app.zelvo.tarnwick" / "updates"; }
  fs::path marker() const { return dir_ / "installer-ran"; }
  // The installer that the packages carry: records its working folder where the test looks.
  std::string installer() const { return "#!/bin/sh\npwd -P > '" + marker().string() + "'\n"; }

  // A deflated package with the installer (and a data file), as the zip tool writes it.
  std::string package_with_installer() {
    const auto source = dir_ / "source";
    test::write_file(source / "install.sh", installer());
    // The execute bits are what make install.sh the package's program; the unpack tests show that
    // an archive without an executable entry has no program.
    fs::permissions(source / "install.sh", fs::perms(0755));
    // Fifty thousand copies of one letter compress well, so -9 really deflates them, and the
    // accepted test compares the unpacked file byte for byte.
    test::write_file(source / "payload" / "zelvo-launcher", std::string(50'000, 'L'));
    const auto archive = dir_ / "made.zip";
    // Removed first so that each call builds the archive from scratch instead of updating an
    // earlier one.
    fs::remove(archive);
    zip_folder(archive, source, {"-9"});
    return test::read_file(archive);
  }

  std::string package_of(const std::vector<ZipEntry>& entries) {
    const auto archive = dir_ / "written.zip";
    write_zip(archive, entries, dir_.path());
    return test::read_file(archive);
  }

  // KeyPair::sign takes a path, so the package goes through a file; the same name is reused and
  // each call overwrites the last.
  std::string sign(const std::string& package, const KeyPair& key) {
    const auto file = dir_ / "to-sign.zip";
    test::write_file(file, package);
    return key.sign(file);
  }

  // Only the linux-x86_64 entry carries the given url and signature, so the check must pick its
  // entry by settings.target; the other entry points at port 1 with a signature of "x" and would
  // fail if chosen.
  static std::string document(const std::string& version, const std::string& url,
                              const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"Faster starts.","pub_date":"2026-05-01T09:30:00Z",)" +
           R"("platforms":{"windows-x86_64":{"url":"http://127.0.0.1:1/w.zip","signature":"x"},)" +
           R"("linux-x86_64":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
  }

  Settings settings() const {
    Settings settings;
    settings.endpoint = host_.base_url() + "/launcher/update.json";
    settings.product_name = "ZELVO Launcher";
    settings.current_version = "0.12.0";
    settings.target = "linux-x86_64";
    settings.public_key = ours_->public_key();
    // 512 shifted left by 20 is 536,870,912 bytes, far above any test package; the size cases
    // lower it to one byte under the package.
    settings.max_package_bytes = 512ULL << 20U;
    settings.unpack_root = unpack_root();
    return settings;
  }

  // Runs one check to its end with the answer `yes`; the installer is started for real.
  static Outcome check(Settings settings, bool yes) {
    auto outcome = std::make_shared<Outcome>();
    auto mutex = std::make_shared<std::mutex>();
    Hooks hooks;
    hooks.ask = [=](const std::string& title, const std::string& text) {
      std::lock_guard lock(*mutex);
      outcome->questions.emplace_back(title, text);
      // Every question gets the same answer, so a case with yes set to false refuses at the first
      // prompt.
      return yes;
    };
    hooks.report = [=](std::string payload) {
      std::lock_guard lock(*mutex);
      outcome->reports.push_back(std::move(payload));
    };
    hooks.start = [=](const fs::path& program, const fs::path& folder) {
      {
        std::lock_guard lock(*mutex);
        outcome->started.push_back(program);
      }
      // The program is recorded before it is spawned, so even a spawn that fails shows up in
      // started; the folder becomes the child's working folder, which the installer writes to the
      // marker.
      return platform::spawn_detached(program, {}, folder);
    };
    hooks.quit = [=] {
      std::lock_guard lock(*mutex);
      ++outcome->quits;
    };
    std::promise<void> finished;
    auto done = finished.get_future();
    {
      // The runtime lives only in this block, so it is destroyed after the wait and before the
      // outcome is read; the 60-second bound turns a check that never finishes into a failed
      // expectation instead of a hang.
      net::Runtime runtime{2, 2};
      start_update_check(runtime, std::move(settings), std::move(hooks),
                         [&finished] { finished.set_value(); });
      EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    // Copied under the lock so that a hook still running cannot change the vectors while they are
    // copied.
    std::lock_guard lock(*mutex);
    return *outcome;
  }

  // Every path below the update folders; empty when they hold nothing.
  std::vector<std::string> installed() const {
    std::vector<std::string> paths;
    // A refused check may never create the folder, and iterating a folder that does not exist
    // would throw.
    if (fs::exists(unpack_root())) {
      for (const auto& entry : fs::recursive_directory_iterator(unpack_root())) {
        paths.push_back(entry.path().string());
      }
    }
    return paths;
  }

  static test::TempDir* keys_;
  static KeyPair* ours_;
  static KeyPair* theirs_;
  test::TempDir dir_;
  UpdateHost host_;
};

test::TempDir* SelfUpdate::keys_ = nullptr;
KeyPair* SelfUpdate::ours_ = nullptr;
KeyPair* SelfUpdate::theirs_ = nullptr;

// A newer version (0.13.0 against 0.12.0), a signature by the configured key and a yes must give
// one question, PENDING then DONE, one quit, and the installer started from its unpack folder.
TEST_F(SelfUpdate, ANewerSignedPackageIsVerifiedUnpackedAndStartedAfterAYes) {
  const auto package = package_with_installer();
  host_.serve(document("0.13.0", host_.base_url() + "/package.zip", sign(package, *ours_)), package);

  const auto outcome = check(settings(), true);

  ASSERT_EQ(outcome.questions.size(), 1U);
  // The title is matched exactly, trailing space included.
  EXPECT_EQ(outcome.questions[0].first, "A new version of ZELVO Launcher is available! ");
  EXPECT_EQ(outcome.questions[0].second,
            "ZELVO Launcher 0.13.0 is now available -- you have 0.12.0.\n\nWould you like to install it now?"
            "\n\nRelease Notes:\nFaster starts.");
  EXPECT_EQ(outcome.reports, (std::vector<std::string>{R"({"status":"PENDING"})", R"({"status":"DONE"})"}));
  EXPECT_EQ(outcome.quits, 1);
  // Exactly two requests, each with the Accept type the host demands; any retry or extra fetch
  // fails here.
  EXPECT_EQ(host_.requests(), (std::vector<std::string>{"/launcher/update.json application/json",
                                                        "/package.zip application/octet-stream"}));
  ASSERT_EQ(outcome.started.size(), 1U);
  const auto folder = outcome.started[0].parent_path();
  // The program's folder is two levels below the unpack root.
  EXPECT_EQ(folder.parent_path().parent_path(), unpack_root());
  EXPECT_EQ(test::read_file(folder / "payload" / "zelvo-launcher"), std::string(50'000, 'L'));
  // The installer ran in its folder; the downloaded package is gone.
  ASSERT_TRUE(test::wait_for_file(marker(), std::chrono::seconds(20)));
  // The file can exist before the shell has written pwd's output into it, so this polls up to 2000
  // times 10 ms, that is 20 seconds, for content.
  for (int i = 0; i < 2000 && test::read_file(marker()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pwd -P prints the physical path, so it is compared with the canonical folder; the two differ
  // where the temporary folder is reached through a symbolic link.
  EXPECT_EQ(test::read_file(marker()), fs::canonical(folder).string() + "\n");
  // A file ending in .part under the update folders would mean the download was left behind.
  for (const auto& path : installed()) {
    EXPECT_FALSE(path.ends_with(".part")) << path;
  }
}

// Each case arranges the host, runs one check and expects no start, no quit and an empty update
// folder. An expected report that begins with '*' is matched as a substring of an ERROR report.
TEST_F(SelfUpdate, NothingIsInstalledOrStartedWhenACheckIsRefused) {
  test::FaultServer faults;
  const auto package = package_with_installer();
  const auto signature = sign(package, *ours_);
  const auto package_url = host_.base_url() + "/package.zip";
  const auto error = [](const std::string& text) {
    return R"({"status":"ERROR","error":")" + text + R"("})";
  };
  const std::string uptodate = R"({"status":"UPTODATE"})";
  const std::string pending = R"({"status":"PENDING"})";

  struct Case {
    std::string name;
    std::function<Settings()> arrange;  // serves what the case needs; the check's settings
    bool yes = true;
    std::vector<std::string> reports;
    // Cases refused before the user is asked set this to 0.
    std::size_t questions = 1;
  };
  // Returns an arrange function that copies the texts, so each case keeps its own, and reaches
  // host_ and settings() through the captured this.
  const auto serving = [&](const std::string& document_text, const std::string& package_bytes,
                           int status = 200) {
    return [&, document_text, package_bytes, status] {
      host_.serve(document_text, package_bytes, status);
      return settings();
    };
  };
  // The executable install.sh comes first, so ../../escaped is refused after something has already
  // been unpacked.
  const auto unsafe = package_of({{"install.sh", installer(), 0100755}, {"../../escaped", "x"}});
  const auto no_program = package_of({{"readme.txt", "no installer here"}});
  auto tampered = package;
  // Flips the lowest bit of the middle byte; the signature was made over the unchanged package, so
  // verification must fail.
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
  // A second server sends half the body and then drops the connection, which gives the
  // truncated-download case.
  faults.respond_with("/cut.zip", test::raw_response(package),
                      test::FaultAction::drop_mid_body(package.size() / 2));
  // A raw answer with no Content-Length that ends by closing the connection, so the size limit has
  // to be enforced while reading rather than from an announced length.
  faults.respond_with("/unannounced.zip", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + package);

  // 0.12.0+build.2 ranks equal to 0.12.0 because build metadata does not rank, and 0.12.0-rc.1
  // ranks below it, so both are up to date with no question. Refusals after the download report
  // PENDING first.
  const std::vector<Case> cases = {
      {"the user says no", serving(document("0.13.0", package_url, signature), package), false, {uptodate}},
      {"an older version", serving(document("0.11.9", package_url, signature), package), true, {uptodate}, 0},
      {"the same version",
       serving(document("0.12.0+build.2", package_url, signature), package),
       true,
       {uptodate},
       0},
      {"a pre-release of the same version",
       serving(document("0.12.0-rc.1", package_url, signature), package),
       true,
       {uptodate},
       0},
      {"a document without a signature",
       serving(R"({"version":"0.13.0","url":")" + package_url + R"("})", package),
       true,
       {error("the update document has no `signature`")},
       0},
      {"a document that is no JSON",
       serving("<html>maintenance</html>", package),
       true,
       {error("the update document is not JSON")},
       0},
      {"an error status",
       serving(document("0.13.0", package_url, signature), package, 503),
       true,
       {error("the update host answered HTTP status 503")},
       0},
      {"a signature by another key",
       serving(document("0.13.0", package_url, sign(package, *theirs_)), package),
       true,
       {pending, "*another key*"}},
      {"a tampered package",
       serving(document("0.13.0", package_url, signature), tampered),
       true,
       {pending, error("the package's signature does not verify")}},
      {"a truncated download",
       serving(document("0.13.0", faults.base_url() + "/cut.zip", signature), package),
       true,
       {pending, "*error reading a body from connection*"}},
      {"an archive with no program",
       serving(document("0.13.0", package_url, sign(no_program, *ours_)), no_program),
       true,
       {pending, error("the update package holds no installer program")}},
      {"an archive with an entry outside its folder",
       serving(document("0.13.0", package_url, sign(unsafe, *ours_)), unsafe),
       true,
       {pending, error("the package's entry `../../escaped` would land outside its folder")}},
      {"a package over the size limit",
       [&] {
         host_.serve(document("0.13.0", package_url, signature), package);
         auto limited = settings();
         // One byte under the package's size, so the limit is exceeded by exactly one byte; the
         // error quotes the limit, not the package's size.
         limited.max_package_bytes = package.size() - 1;
         return limited;
       },
       true,
       {pending,
        error("the update package is larger than " + std::to_string(package.size() - 1) + " bytes")}},
      {"a package over the size limit without a length",
       [&] {
         // The same limit against the answer that announces no length.
         host_.serve(document("0.13.0", faults.base_url() + "/unannounced.zip", signature), package);
         auto limited = settings();
         limited.max_package_bytes = package.size() - 1;
         return limited;
       },
       true,
       {pending,
        error("the update package is larger than " + std::to_string(package.size() - 1) + " bytes")}},
  };
  // All cases share one fixture, so the update folder carries over from case to case, and the
  // emptiness checks below also prove that an earlier refusal left nothing behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = check(c.arrange(), c.yes);
    EXPECT_EQ(outcome.questions.size(), c.questions);
    ASSERT_EQ(outcome.reports.size(), c.reports.size());
    for (std::size_t i = 0; i < c.reports.size(); ++i) {
      if (c.reports[i].starts_with('*')) {
        // substr(1, size - 2) strips the leading and trailing '*', so "*another key*" searches for
        // "another key".
        EXPECT_NE(outcome.reports[i].find(c.reports[i].substr(1, c.reports[i].size() - 2)), std::string::npos)
            << outcome.reports[i];
        EXPECT_TRUE(outcome.reports[i].starts_with(R"({"status":"ERROR","error":")")) << outcome.reports[i];
      } else {
        EXPECT_EQ(outcome.reports[i], c.reports[i]);
      }
    }
    EXPECT_TRUE(outcome.started.empty());
    EXPECT_EQ(outcome.quits, 0);
    EXPECT_EQ(installed(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir_ / "local" / "app.zelvo.tarnwick" / "escaped"));
  }
  // Only the installer writes the marker, so its absence after all cases shows that no installer
  // ran, detached or not.
  EXPECT_FALSE(fs::exists(marker()));
}

// Port 1 on loopback must give a send error. The key text must be refused as a minisign public
// key. An empty endpoint must give no report and make no request.
TEST_F(SelfUpdate, AnUnreachableHostOrABadKeyIsAnErrorAndNoHostMeansNoCheck) {
  auto unreachable = settings();
  unreachable.endpoint = "http://127.0.0.1:1/launcher/update.json";
  auto outcome = check(unreachable, true);
  ASSERT_EQ(outcome.reports.size(), 1U);
  EXPECT_TRUE(outcome.reports[0].starts_with(R"({"status":"ERROR","error":"error sending request for url)"));

  auto bad_key = settings();
  bad_key.public_key = "dW50cnVzdGVkIGNvbW1lbnQ6";
  outcome = check(bad_key, true);
  EXPECT_EQ(outcome.reports,
            std::vector<std::string>{
                R"({"status":"ERROR","error":"the update public key is not a minisign public key"})"});

  auto no_host = settings();
  no_host.endpoint.clear();
  outcome = check(no_host, true);
  EXPECT_TRUE(outcome.reports.empty());
  EXPECT_TRUE(host_.requests().empty());
}

// Error records become crash reports: a host that is offline or answers an error status is a
// warning, while what does not verify stays an error.
TEST_F(SelfUpdate, OnlyFailuresOfTheLauncherOrOfTrustAreLoggedAsErrors) {
  const auto package = package_with_installer();
  auto tampered = package;
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
  const auto offer = [&](const std::string& url) { return document("0.13.0", url, sign(package, *ours_)); };
  struct Case {
    std::string name;
    std::function<Settings()> arrange;
    std::string logged;  // the start of the one record about the outcome
  };
  const auto serving = [&](const std::string& document_text, const std::string& package_bytes,
                           int status = 200) {
    return [&, document_text, package_bytes, status] {
      host_.serve(document_text, package_bytes, status);
      return settings();
    };
  };
  // The leading space lets the level be prefixed, so "WARN" + failed reads "WARN zelvo_launcher:
  // The launcher's update failed: ".
  const std::string failed = " zelvo_launcher: The launcher's update failed: ";
  const std::vector<Case> cases = {
      {"an unreachable update host",
       [&] {
         auto unreachable = settings();
         unreachable.endpoint = "http://127.0.0.1:1/launcher/update.json";
         return unreachable;
       },
       "WARN" + failed + "error sending request for url"},
      {"a missing update document", serving("", package, 404),
       "WARN" + failed + "the update host answered HTTP status 404"},
      {"a missing package", serving(offer(host_.base_url() + "/missing.zip"), package),
       "WARN" + failed + "the package host answered HTTP status 404"},
      {"no update", serving("", package, 204), "INFO zelvo_launcher: The update host offers no update"},
      {"a document that is no JSON", serving("<html>maintenance</html>", package),
       "ERROR" + failed + "the update document is not JSON"},
      {"a tampered package", serving(offer(host_.base_url() + "/package.zip"), tampered),
       "ERROR" + failed + "the package's signature does not verify"},
  };
  // A check writes other log records too, so only the lines about the outcome are kept; exactly
  // one must match, and its prefix carries the level.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    check(c.arrange(), true);
    std::vector<std::string> outcomes;
    for (const auto& line : log.lines()) {
      if (line.find("update failed") != std::string::npos ||
          line.find("offers no update") != std::string::npos) {
        outcomes.push_back(line);
      }
    }
    ASSERT_EQ(outcomes.size(), 1U) << testing::PrintToString(log.lines());
    EXPECT_TRUE(outcomes[0].starts_with(c.logged)) << outcomes[0];
  }
}

}  // namespace
}  // namespace zelvo::update
