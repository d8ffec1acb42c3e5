#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zelvo::net {
class Runtime;
}

// The launcher's self-update: once per start it fetches the update document, and when it offers a
// newer version and the user agrees, downloads the package, checks its minisign signature, unpacks
// it into a fresh folder, starts the installer program in it and ends the launcher. A failure is
// logged and reported to the page only; the installed launcher stays as it was. Nothing
// downloaded is unpacked or run before its signature verifies.
//
// The log level of a failure says whether it is worth a crash report (error records become one):
// a host that cannot be reached, or that answers an error status or breaks off what it sends, is
// the state of the machine's network or of the host, not a fault of the launcher, and is logged as
// a warning (every start offline would otherwise report a crash). Everything else is an error: a
// document or package that does not verify (malformed, a package over its limit, signed by another key,
// tampered with, an unsafe archive) and a local step that fails. A host that offers no update is
// logged as info.
namespace zelvo::update {

// The event that tells the page how the update went; its payload is status_payload()'s.
inline constexpr std::string_view status_event = "update-status";

// The payload of status_event: {"status":"UPTODATE"|"PENDING"|"DONE"} or
// {"status":"ERROR","error":"<why>"}.
std::string status_payload(std::string_view status, std::string_view error = {});

struct Settings {
  std::string endpoint;                 // the update document's address; empty: no check at all
  std::string product_name;             // shown in the question
  std::string current_version;          // a semantic version; only a newer one is offered
  std::string target;                   // the key under the document's "platforms", such as "linux-x86_64"
  std::string public_key;               // Base64 of the minisign public-key file that packages are signed for
  std::uint64_t max_package_bytes = 0;  // a larger package is refused before it is written whole
  // Each attempt unpacks into a fresh folder below this one (created when missing).
  std::filesystem::path unpack_root;
};

struct Hooks {
  // Asks the user whether to install; true for yes. Runs on a thread of the runtime's blocking
  // pool and may block until the user answers.
  std::function<bool(const std::string& title, const std::string& text)> ask;
  // Sends status_event's payload to the page; any thread.
  std::function<void(std::string payload)> report;
  // Starts the installer `program`, detached, with `folder` as its working folder.
  std::function<std::expected<void, std::string>(const std::filesystem::path& program,
                                                 const std::filesystem::path& folder)>
      start;
  // Ends the launcher; called once, after the installer has started.
  std::function<void()> quit;
};

// Runs the check on `runtime` and returns at once; the GTK main loop is never used. The reports,
// in order: "UPTODATE" when the document offers no newer version or the user says no; "PENDING"
// once the user has said yes, then "DONE" (followed by quit) when the installer has started; or
// "ERROR" at any point where a step fails (the host unreachable or answering an error status, a
// malformed document, a package over max_package_bytes, cut short, signed by another key or
// tampered with, an archive that cannot be unpacked safely or holds no program, an installer that
// cannot start). On failure the package and the attempt's folder are removed. `finished`, when
// given, runs last, whatever the outcome. `runtime` must outlive the check.
void start_update_check(net::Runtime& runtime, Settings settings, Hooks hooks,
                        std::function<void()> finished = {});

// The question's title and text.
std::string question_title(std::string_view product_name);
std::string question_text(std::string_view product_name, std::string_view new_version,
                          std::string_view current_version, std::string_view notes);

}  // namespace zelvo::update
