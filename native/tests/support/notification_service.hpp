#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zelvo::test {

// A D-Bus session bus of the test's own: a dbus-daemon listening on a socket in a temporary
// folder. While the object lives, DBUS_SESSION_BUS_ADDRESS names it (the old value comes back
// after). The bus reads no service files, so nothing is started on demand: a name is owned only
// when a test owns it. The daemon is ended and reaped when the object goes, and ends by itself
// when the thread that made the object ends first (a crashed test leaves no daemon behind): make
// it on a thread that outlives it. Throws std::runtime_error when the daemon does not start.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The address clients connect to, "unix:path=...,guid=...".
  const std::string& address() const { return address_; }

 private:
  TempDir folder_;
  pid_t daemon_ = -1;
  std::string address_;
  std::optional<ScopedEnv> address_env_;
};

// One Notify call as the service received it.
struct Notification {
  std::uint32_t id = 0;  // the id the service answered with
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // values in GVariant text form ("int64 42")
  std::int32_t expire_timeout = 0;
};

// A desktop notification service (org.freedesktop.Notifications at /org/freedesktop/Notifications)
// on the bus at `bus_address`, served by a thread of its own. Notify records the call and answers
// a new id (the replaced one when it replaces); GetCapabilities answers ["body"];
// GetServerInformation a name, vendor, version and protocol version 1.2; CloseNotification
// announces NotificationClosed (reason 3). Owns the name from construction (throws
// std::runtime_error when it cannot) until destruction, which disconnects it from the bus.
class FakeNotificationService {
 public:
  explicit FakeNotificationService(const std::string& bus_address);
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  // The notifications received so far, in order of arrival, once there are at least `count` of
  // them, or what there is after `timeout`.
  std::vector<Notification> wait_for(std::size_t count,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::vector<Notification> notifications() const;
  // Forgets the notifications received so far (ids keep counting up).
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// From now on a GLib warning or critical ends the process, failing the test that runs: they mark
// misuse of GLib or of a library built on it (a precondition not met, a race caught), which tests
// must not pass over. Applies to every log domain.
void make_glib_complaints_fatal();

// The process's private session bus with a FakeNotificationService on it, made on first use and
// ended at exit. libnotify connects to the session bus it first meets and keeps that connection
// for the rest of the process, so every test of a process that shows notifications through it
// must use this one bus. Tests clear() the service before use. The first use must be on the
// process's main thread (see PrivateSessionBus).
FakeNotificationService& shared_notification_service();

}  // namespace zelvo::test
