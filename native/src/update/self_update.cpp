/*
 * Carries out one self-update attempt as a coroutine on the network runtime. check parses the
 * installed version and the public key, fetches the document, compares versions, and asks the user
 * on the blocking pool. After a yes it runs install on that pool, which makes a fresh folder,
 * downloads the package, verifies its signature, unpacks it and starts the installer. Each failed
 * step is a Failure whose level decides how it is logged; check logs it and reports an ERROR
 * payload through Hooks. start_update_check spawns the coroutine and turns any escaping exception
 * into one more ERROR report.
 */
#include "update/self_update.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "net/content_length.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "net/runtime.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "records/json_write.hpp"
#include "telemetry/log.hpp"
#include "update/document.hpp"
#include "update/minisign.hpp"
#include "update/unzip.hpp"
#include "update/version.hpp"

namespace zelvo::update {

namespace {

constexpr std::string_view log_target = log::target::launcher;

// A failed step: its text goes to the log and to the page, at the level that self_update.hpp's
// policy gives it.
struct Failure {
  std::string text;
  log::Level level = log::Level::error;
};
using Step = std::expected<void, Failure>;

// A host that cannot be reached or answers an error status: a warning.
Failure unreachable(std::string text) {
  return {std::move(text), log::Level::warn};
}

// Any status of 400 or more gives a text: status 404 for "update host" gives "the update host
// answered HTTP status 404". Lower statuses give none.
std::optional<std::string> status_error(long status, std::string_view what) {
  if (status < 400) {
    return std::nullopt;
  }
  return fmt::format("the {} answered HTTP status {}", what, status);
}

// The document as text, or why there is none; std::nullopt when the host says there is no update
// (204 No Content).
asio::awaitable<std::expected<std::optional<std::string>, std::string>> fetch_document(net::Runtime& runtime,
                                                                                       std::string url) {
  // check_head hands the response head's status to status_error, which gives a text for statuses
  // of 400 and above.
  net::http::TextRequest request{
      .kind = net::http::TextKind::document,
      .accept = "application/json",
      .check_head =
          [](const net::http::ResponseHead& head) { return status_error(head.status, "update host"); },
      .name = "the update document",
  };
  // Built before it is awaited: g++ 12 destroys some temporaries of a co_await expression twice.
  auto started = net::http::get_text(runtime, std::move(url), std::move(request));
  auto response = co_await std::move(started);
  if (!response) {
    co_return std::unexpected(std::move(response.error()));
  }
  // 204 No Content means no update is offered; this is told apart from a document before any body
  // is used.
  if (response->status == 204) {
    co_return std::nullopt;
  }
  co_return std::move(response->text);
}

// A fresh folder below `root` with a random name.
std::expected<std::filesystem::path, std::string> make_fresh_folder(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) {
    return std::unexpected(
        fmt::format("{} cannot be created: {}", root.string(), platform::os_error_text(error)));
  }
  // Each name is "update-" followed by 16 hexadecimal digits from 8 random bytes. create_directory
  // answers false without an error when the name exists, which leads to another attempt; after 8
  // taken names the call fails.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<unsigned char, 8> random{};
    randombytes_buf(random.data(), random.size());
    std::string name = "update-";
    for (const auto byte : random) {
      name += fmt::format("{:02x}", byte);
    }
    auto folder = root / name;
    if (std::filesystem::create_directory(folder, error)) {
      return folder;
    }
    if (error) {
      return std::unexpected(
          fmt::format("{} cannot be created: {}", folder.string(), platform::os_error_text(error)));
    }
  }
  return std::unexpected(fmt::format("no fresh folder could be made in {}", root.string()));
}

// Writes the package at `url` to `file`, refusing one larger than `limit` before it is written
// whole, and logging the progress about every tenth (every 16 MiB when the size is not announced).
// The request is sent with `time_limits`.
Step download_package(const std::string& url, const std::filesystem::path& file, std::uint64_t limit,
                      const net::TimeLimits& time_limits) {
  // The file is created before any request, so a local write failure is known without contacting
  // the host.
  auto output = platform::WritableFile::create(file.native());
  if (!output) {
    return std::unexpected(Failure{
        fmt::format("{} cannot be written: {}", file.string(), platform::os_error_text(output.error()))});
  }
  // A download that ends without a refusal of ours ended at the host or on the way from it.
  bool refused = false;
  // Sets `refused` so the failure below is logged as an error, not as an unreachable host's
  // warning.
  const auto too_large = [limit, &refused] {
    refused = true;
    return fmt::format("the update package is larger than {} bytes", limit);
  };
  std::uint64_t announced = 0;
  std::uint64_t received = 0;
  std::uint64_t written = 0;
  std::uint64_t next_report = 0;
  net::http::FileDownload download;
  download.headers = {"Accept: application/octet-stream"};
  download.on_head = [&](const net::http::ResponseHead& head) -> std::optional<std::string> {
    if (auto error = status_error(head.status, "package host")) {
      return error;
    }
    if (head.content_length) {
      // announced stays 0 without a Content-Length. A declared size above the limit is refused
      // before any body arrives.
      announced = net::http::read_content_length(*head.content_length).value;
      if (announced > limit) {
        return too_large();
      }
    }
    log::info(log_target, "Downloading the update package from {} ({} bytes)", url, announced);
    // The first report falls at a tenth of the announced size, so 50,000,000 bytes give 5,000,000;
    // without a size, it falls at 16 MiB.
    next_report = announced != 0 ? announced / 10 : 16U << 20U;
    return std::nullopt;
  };
  download.on_received = [&](std::span<const char> chunk) -> std::optional<std::string> {
    // Written as chunk.size() > limit - received, which cannot overflow because received never
    // exceeds limit. With limit 100 and 90 received, a 20-byte chunk is refused.
    if (chunk.size() > limit - received) {
      return too_large();
    }
    received += chunk.size();
    return std::nullopt;
  };
  // Counts what reached the file, which is what the progress reports are about; each report moves
  // next_report on by one more step.
  download.on_written = [&](std::span<const char> chunk) -> std::optional<std::string> {
    written += chunk.size();
    if (written >= next_report) {
      log::info(log_target, "Downloaded {} of {} bytes of the update package", written, announced);
      next_report = written + (announced != 0 ? announced / 10 : 16U << 20U);
    }
    return std::nullopt;
  };
  net::http::Session session(time_limits);
  auto downloaded = net::http::download_to_file(session, url, *output, download);
  if (!downloaded) {
    auto& error = downloaded.error();
    // A failure to write the local file is an error, and so is one this code refused. Any other
    // failure ended at the host or on the network and is a warning.
    if (error.writing) {
      return std::unexpected(Failure{fmt::format("{} cannot be written: {}", file.string(), error.text)});
    }
    return std::unexpected(refused ? Failure{std::move(error.text)} : unreachable(std::move(error.text)));
  }
  // Closing is checked too: until it succeeds, the package is not surely written.
  if (auto closed = output->close(); !closed) {
    return std::unexpected(Failure{
        fmt::format("{} cannot be written: {}", file.string(), platform::os_error_text(closed.error()))});
  }
  log::info(log_target, "Downloaded the update package: {} bytes", *downloaded);
  return {};
}

// Removes the attempt's folder unless the attempt succeeded.
class FolderCleanup {
 public:
  // Holds the attempt's folder. The destructor removes the folder and everything in it, ignoring
  // errors, unless keep() was called. Copying is deleted, so only one guard removes the folder.
  explicit FolderCleanup(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~FolderCleanup() {
    if (!keep_) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  FolderCleanup(const FolderCleanup&) = delete;
  FolderCleanup& operator=(const FolderCleanup&) = delete;
  void keep() { keep_ = true; }

 private:
  std::filesystem::path folder_;
  bool keep_ = false;
};

// Download, signature, unpacking and the installer's start: blocking, on the blocking pool.
Step install(const Offer& offer, const PublicKey& key, const Settings& settings, const Hooks& hooks,
             const net::TimeLimits& time_limits) {
  auto folder = make_fresh_folder(settings.unpack_root);
  if (!folder) {
    return std::unexpected(Failure{folder.error()});
  }
  // Created right after the folder, so every return below, failures and exceptions included,
  // removes the folder.
  FolderCleanup cleanup(*folder);
  const auto package = *folder / "package.zip.part";
  if (auto downloaded = download_package(offer.url, package, settings.max_package_bytes, time_limits);
      !downloaded) {
    return downloaded;
  }
  // The signature is checked before the archive is opened, so nothing from an unverified package
  // is unpacked.
  auto comment = verify_file(key, offer.signature, package);
  if (!comment) {
    return std::unexpected(Failure{comment.error()});
  }
  log::info(log_target, "The update package's signature verifies; trusted comment: {}", *comment);
  const auto files = *folder / "files";
  std::error_code error;
  std::filesystem::create_directory(files, error);
  if (error) {
    return std::unexpected(
        Failure{fmt::format("{} cannot be created: {}", files.string(), platform::os_error_text(error))});
  }
  auto unpacked = unpack_zip(package, files);
  if (!unpacked) {
    return std::unexpected(Failure{unpacked.error()});
  }
  if (!unpacked->program) {
    return std::unexpected(Failure{"the update package holds no installer program"});
  }
  std::filesystem::remove(package, error);
  log::info(log_target, "Starting the installer {}", unpacked->program->string());
  if (auto started = hooks.start(*unpacked->program, files); !started) {
    return std::unexpected(Failure{fmt::format("the installer cannot be started: {}", started.error())});
  }
  // Only a started installer keeps the folder, since the installer runs from it.
  cleanup.keep();
  return {};
}

asio::awaitable<void> check(net::Runtime& runtime, Settings settings, Hooks hooks) {
  const auto fail = [&](const Failure& failure) {
    log::vwrite(failure.level, log_target, "The launcher's update failed: {}",
                fmt::make_format_args(failure.text));
    hooks.report(status_payload("ERROR", failure.text));
  };
  // The installed version and the public key are checked before the network is used, so a bad
  // setting fails without contacting the host.
  const auto current = parse_version(settings.current_version);
  if (!current) {
    co_return fail(Failure{
        fmt::format("the launcher's version `{}` is not a semantic version", settings.current_version)});
  }
  const auto key = read_public_key(settings.public_key);
  if (!key) {
    co_return fail(Failure{key.error()});
  }
  log::info(log_target, "Checking for a launcher update at {}", settings.endpoint);
  auto document = co_await fetch_document(runtime, settings.endpoint);
  if (!document) {
    co_return fail(unreachable(std::move(document.error())));
  }
  if (!*document) {
    log::info(log_target, "The update host offers no update");
    co_return hooks.report(status_payload("UPTODATE"));
  }
  auto offer = read_update_document(**document, settings.target);
  if (!offer) {
    co_return fail(Failure{offer.error()});
  }
  // An offer equal to or older than the installed version is reported as up to date, just like no
  // offer.
  if (offer->version <= *current) {
    log::info(log_target, "The launcher is up to date: {} offered, {} installed", offer->version_text,
              settings.current_version);
    co_return hooks.report(status_payload("UPTODATE"));
  }
  const auto title = question_title(settings.product_name);
  const auto text =
      question_text(settings.product_name, offer->version_text, settings.current_version, offer->notes);
  // ask may block until the user answers, so it runs on the blocking pool rather than on the
  // coroutine's thread.
  const bool yes = co_await runtime.blocking([&] { return hooks.ask(title, text); });
  if (!yes) {
    log::info(log_target, "The user declined the update to {}", offer->version_text);
    co_return hooks.report(status_payload("UPTODATE"));
  }
  // PENDING is reported before the long download, so the page knows an install is under way.
  hooks.report(status_payload("PENDING"));
  // The package may be large: the connect limit and the low-speed floor bound it, not its length.
  const auto time_limits = runtime.http_limits().time_limits();
  auto installed =
      co_await runtime.blocking([&] { return install(*offer, *key, settings, hooks, time_limits); });
  if (!installed) {
    co_return fail(installed.error());
  }
  log::info(log_target, "The installer of {} has started; the launcher ends", offer->version_text);
  // DONE is reported before quit, since quit ends the launcher.
  hooks.report(status_payload("DONE"));
  hooks.quit();
}

}  // namespace

std::string status_payload(std::string_view status, std::string_view error) {
  // ordered_json keeps "status" first. "error" is added only when the text is not empty, so
  // status_payload("UPTODATE") holds status alone.
  nlohmann::ordered_json payload{{"status", status}};
  if (!error.empty()) {
    payload["error"] = error;
  }
  return records::dump_json(payload);
}

std::string question_title(std::string_view product_name) {
  return fmt::format("A new version of {} is available! ", product_name);
}

std::string question_text(std::string_view product_name, std::string_view new_version,
                          std::string_view current_version, std::string_view notes) {
  return fmt::format(
      "{} {} is now available -- you have {}.\n\nWould you like to install it now?\n\nRelease Notes:\n{}",
      product_name, new_version, current_version, notes);
}

void start_update_check(net::Runtime& runtime, Settings settings, Hooks hooks,
                        std::function<void()> finished) {
  // With no endpoint nothing is spawned, but finished still runs, here on the caller's thread.
  if (settings.endpoint.empty()) {
    log::info(log_target, "No update host is set: the launcher does not check for updates");
    if (finished) {
      finished();
    }
    return;
  }
  // The coroutine lambda captures nothing and takes its values as parameters, which are moved into
  // the coroutine frame and outlive this call. Captures would live in the lambda object, which is
  // destroyed as soon as this call returns.
  runtime.spawn([](net::Runtime& runtime, Settings settings, Hooks hooks,
                   std::function<void()> finished) -> asio::awaitable<void> {
    // Whatever escapes the check is one more failure: reported, never let into the runtime.
    try {
      // hooks is copied, not moved, because the handlers below still report through it.
      co_await check(runtime, std::move(settings), hooks);
    } catch (const std::exception& exception) {
      log::error(log_target, "The launcher's update failed: {}", exception.what());
      hooks.report(status_payload("ERROR", exception.what()));
    } catch (...) {
      log::error(log_target, "The launcher's update failed unexpectedly");
      hooks.report(status_payload("ERROR", "the update failed unexpectedly"));
    }
    if (finished) {
      finished();
    }
  }(runtime, std::move(settings), std::move(hooks), std::move(finished)));
}

}  // namespace zelvo::update
