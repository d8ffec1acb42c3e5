/*
 * Runs a private session bus and a fake desktop notification service on it, for tests.
 * PrivateSessionBus writes a bus configuration into its temporary folder, forks and execs
 * dbus-daemon, and reads the bus address back through a pipe. It then points
 * DBUS_SESSION_BUS_ADDRESS at that bus until it ends the daemon. FakeNotificationService connects
 * to an address, registers its object and then claims the well-known name, all on its own
 * GMainContext; a dedicated thread then runs that context's loop. Method calls record Notify data
 * under a mutex that wait_for() and notifications() read from other threads.
 */
#include "support/notification_service.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/handle.hpp"
#include "platform/linux/glib_context.hpp"

namespace zelvo::test {

using platform::ThreadDefaultContext;

namespace {

// Bounds both the wait for dbus-daemon to print its address and the RequestName call.
constexpr auto startup_limit = std::chrono::seconds(10);
// How long end_process waits after SIGTERM before it escalates to SIGKILL.
constexpr auto shutdown_limit = std::chrono::seconds(5);

using platform::Handle;
using GText = Handle<gchar, g_free>;
using ErrorHandle = Handle<GError, g_error_free>;
using VariantHandle = Handle<GVariant, g_variant_unref>;
using ContextHandle = Handle<GMainContext, g_main_context_unref>;
using LoopHandle = Handle<GMainLoop, g_main_loop_unref>;
using NodeInfoHandle = Handle<GDBusNodeInfo, g_dbus_node_info_unref>;
using ConnectionHandle = Handle<GDBusConnection, g_object_unref>;

// ---- the bus ----

// A value inside a D-Bus address: bytes other than [-0-9A-Za-z_/.\*] as %XX. What is left holds
// nothing that XML would read as markup either.
std::string escape_address_value(std::string_view value) {
  // Lowercase digits, indexed by a 4-bit nibble.
  static constexpr char hex[] = "0123456789abcdef";
  std::string escaped;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') {
      escaped += c;
    } else {
      // For example a space (0x20) becomes "%20": the high nibble 2 and the low nibble 0 each
      // index `hex`.
      escaped += '%';
      escaped += hex[byte >> 4];
      escaped += hex[byte & 0xf];
    }
  }
  return escaped;
}

// A session bus listening only on `socket`, letting everyone send, receive and own anything, with
// no service directories.
std::string bus_config(const std::filesystem::path& socket) {
  // The socket path goes through escape_address_value, so a path holding spaces, '&' or '<' still
  // gives a valid listen address and well-formed XML.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" +
         escape_address_value(socket.string()) +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

std::filesystem::path find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  // With PATH unset, only these two folders are searched.
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto end = rest.find(':');
    // An empty PATH entry yields just `name`, which is resolved against the current directory.
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, end)) / name;
    // The first executable candidate in PATH order wins.
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  throw std::runtime_error(std::string(name) + " not found in PATH");
}

// Ends `pid` (SIGTERM, then SIGKILL when it takes too long) and reaps it.
void end_process(pid_t pid) {
  // After SIGTERM, reaping is polled every 10 ms until shutdown_limit runs out.
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + shutdown_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
    // A waitpid error other than EINTR (such as ECHILD when there is nothing left to reap) also
    // ends the wait, since no reap can follow.
    if (reaped == pid || (reaped < 0 && errno != EINTR)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The blocking wait after SIGKILL retries only on EINTR.
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The first line written to `fd`, without its newline; empty when none comes within the limit.
std::string read_line(int fd) {
  // A single deadline covers every poll and read, so partial lines arriving slowly cannot extend
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + startup_limit;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return {};
    }
    pollfd ready{fd, POLLIN, 0};
    // Polls for only the time that is left, so a retry after EINTR still keeps to the deadline.
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled <= 0) {
      return {};
    }
    char buffer[512];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    // End of file (every writer closed, for example the daemon died) or a read error gives the
    // empty result.
    if (count <= 0) {
      return {};
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  // Anything after the first newline is dropped.
  return text.substr(0, text.find('\n'));
}

// ---- the service ----

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";
constexpr const char* interface_name = "org.freedesktop.Notifications";

constexpr const char* introspection_xml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg name="id" type="u" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="protocol_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg name="id" type="u"/>
      <arg name="reason" type="u"/>
    </signal>
    <signal name="ActionInvoked">
      <arg name="id" type="u"/>
      <arg name="action_key" type="s"/>
    </signal>
  </interface>
</node>)xml";

// The reason NotificationClosed gives for a CloseNotification call.
constexpr guint32 closed_by_call = 3;

// Takes ownership of `raw_error` and frees it; a null error reads as "unknown error".
std::runtime_error failure(std::string_view what, GError* raw_error) {
  const ErrorHandle error(raw_error);
  return std::runtime_error("fake notification service: " + std::string(what) + ": " +
                            (error ? error->message : "unknown error"));
}

Notification read_notify_call(GVariant* parameters) {
  const gchar* app_name = nullptr;
  const gchar* app_icon = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  GVariant* raw_actions = nullptr;
  GVariant* raw_hints = nullptr;
  Notification notification;
  // The "&s" strings point into `parameters` and are valid only while it lives, so they are copied
  // into the std::string fields below; "@as" and "@a{sv}" hand out new references, which the
  // handles that follow release.
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &notification.replaces_id, &app_icon,
                &summary, &body, &raw_actions, &raw_hints, &notification.expire_timeout);
  const VariantHandle actions(raw_actions);
  const VariantHandle hints(raw_hints);
  notification.app_name = app_name;
  notification.app_icon = app_icon;
  notification.summary = summary;
  notification.body = body;
  for (gsize i = 0; i < g_variant_n_children(actions.get()); ++i) {
    const gchar* action = nullptr;
    g_variant_get_child(actions.get(), i, "&s", &action);
    notification.actions.emplace_back(action);
  }
  for (gsize i = 0; i < g_variant_n_children(hints.get()); ++i) {
    const gchar* key = nullptr;
    GVariant* raw_value = nullptr;
    g_variant_get_child(hints.get(), i, "{&sv}", &key, &raw_value);
    const VariantHandle value(raw_value);
    const GText text(g_variant_print(value.get(), TRUE));
    // Values are printed with their type annotations; a key that repeats keeps its last value.
    notification.hints[key] = text.get();
  }
  return notification;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  const std::filesystem::path config = folder_ / "bus.conf";
  // The socket is placed in the same temporary folder, so it is removed along with the bus.
  write_file(config, bus_config(folder_ / "bus"));

  // Everything the child needs is made before forking: after it, only async-signal-safe calls.
  const std::filesystem::path program = find_program("dbus-daemon");
  // O_CLOEXEC keeps the pipe from leaking into other children the process may spawn; the child
  // clears it on the write end only.
  int address_pipe[2];
  if (pipe2(address_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  const std::string config_option = "--config-file=" + config.string();
  // The daemon gets the write end's descriptor number and prints its address to it.
  const std::string print_option = "--print-address=" + std::to_string(address_pipe[1]);
  std::vector<char*> argv{const_cast<char*>(program.c_str()),      const_cast<char*>(config_option.c_str()),
                          const_cast<char*>("--nofork"),           const_cast<char*>("--nosyslog"),
                          const_cast<char*>(print_option.c_str()), nullptr};
  // Recorded before fork so the child can tell whether its parent already died.
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // Kills the daemon when the thread that forked it ends; the getppid check covers a parent that
    // ended before this call took effect.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(127);
    }
    // Clears FD_CLOEXEC so the write end survives execv for --print-address.
    fcntl(address_pipe[1], F_SETFD, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent drops its write end, so read_line sees end of file if the daemon exits without
  // printing.
  close(address_pipe[1]);
  if (child < 0) {
    close(address_pipe[0]);
    throw std::runtime_error("fork failed");
  }
  daemon_ = child;
  // Blocks for up to startup_limit.
  address_ = read_line(address_pipe[0]);
  close(address_pipe[0]);
  if (address_.empty()) {
    end_process(daemon_);
    throw std::runtime_error("dbus-daemon did not report its address");
  }
  // Set only after the address is known, so a failed start leaves the environment untouched.
  address_env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
}

PrivateSessionBus::~PrivateSessionBus() {
  // The environment is restored before the daemon is ended.
  address_env_.reset();
  end_process(daemon_);
}

struct FakeNotificationService::Impl {
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<Notification> received;
  std::uint32_t last_id = 0;

  ContextHandle context{g_main_context_new()};
  LoopHandle loop{g_main_loop_new(context.get(), FALSE)};
  NodeInfoHandle node;
  ConnectionHandle connection;
  guint registration = 0;
  std::thread loop_thread;

  ~Impl() {
    if (loop_thread.joinable()) {
      // The quit is queued on the loop's own context, so it runs on the loop thread rather than
      // racing with it.
      g_main_context_invoke(
          context.get(),
          [](gpointer running) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(running));
            return G_SOURCE_REMOVE;
          },
          loop.get());
      loop_thread.join();
    }
    if (connection) {
      // Unregistering and closing with this context as thread-default sends any pending callbacks
      // here, where the drain loop below runs them.
      const ThreadDefaultContext in_context(context.get());
      if (registration != 0) {
        g_dbus_connection_unregister_object(connection.get(), registration);
      }
      g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
      connection.reset();
      // Calls that came in after the loop stopped still hold references until their turn.
      while (g_main_context_iteration(context.get(), FALSE)) {
      }
    }
  }

  // The reply to a method call (a floating tuple; nullptr for none).
  GVariant* answer(GDBusConnection* bus, std::string_view method, GVariant* parameters) {
    if (method == "Notify") {
      Notification notification = read_notify_call(parameters);
      std::lock_guard lock(mutex);
      // Example: with no replacement the first two calls get 1 and 2; a call with replaces_id 7
      // gets 7 and leaves last_id as it was, so the next new one gets 3.
      notification.id = notification.replaces_id != 0 ? notification.replaces_id : ++last_id;
      const std::uint32_t id = notification.id;
      received.push_back(std::move(notification));
      // Wakes wait_for() callers while the lock is still held, after the vector has grown.
      arrived.notify_all();
      // The floating reply is consumed by g_dbus_method_invocation_return_value.
      return g_variant_new("(u)", id);
    }
    if (method == "GetCapabilities") {
      const gchar* capabilities[] = {"body", nullptr};
      // "^as" builds a string array from the null-terminated C array.
      return g_variant_new("(^as)", capabilities);
    }
    if (method == "GetServerInformation") {
      return g_variant_new("(ssss)", "zelvo-test-notifications", "zelvo", "1.0", "1.2");
    }
    if (method == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      g_dbus_connection_emit_signal(bus, nullptr, object_path, interface_name, "NotificationClosed",
                                    g_variant_new("(uu)", id, closed_by_call), nullptr);
      // nullptr leads to an empty reply.
      return nullptr;
    }
    // Turned into a D-Bus error reply by on_method_call.
    throw std::runtime_error("no method " + std::string(method));
  }

  static void on_method_call(GDBusConnection* bus, const gchar* /*sender*/, const gchar* /*path*/,
                             const gchar* /*interface*/, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self) {
    GVariant* reply = nullptr;
    // Exceptions must not cross back into GDBus's C callback, so each one becomes a
    // G_DBUS_ERROR_FAILED reply carrying its message.
    try {
      reply = static_cast<Impl*>(self)->answer(bus, method, parameters);
    } catch (const std::exception& error) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                    error.what());
      return;
    } catch (...) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                    "unknown failure");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, reply);
  }
};

FakeNotificationService::FakeNotificationService(const std::string& bus_address)
    : impl_(std::make_unique<Impl>()) {
  // The table shares one dispatch function for every instance; `self` picks the Impl.
  static const GDBusInterfaceVTable vtable{&Impl::on_method_call, nullptr, nullptr, {}};
  {
    // Method calls are delivered to the context that is the default while the object is registered.
    const ThreadDefaultContext in_context(impl_->context.get());
    GError* error = nullptr;
    // interfaces[0] below relies on this XML declaring exactly one interface.
    impl_->node.reset(g_dbus_node_info_new_for_xml(introspection_xml, &error));
    if (!impl_->node) {
      throw failure("introspection data", error);
    }
    impl_->connection.reset(g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!impl_->connection) {
      throw failure("connecting to " + bus_address, error);
    }
    // The object is registered before the name is requested, so a call that arrives as soon as the
    // name is owned finds it.
    impl_->registration =
        g_dbus_connection_register_object(impl_->connection.get(), object_path, impl_->node->interfaces[0],
                                          &vtable, impl_.get(), nullptr, &error);
    if (impl_->registration == 0) {
      throw failure("registering the object", error);
    }
    // DO_NOT_QUEUE makes RequestName fail at once rather than wait in line when the name is taken;
    // PRIMARY_OWNER is the reply that means the name was obtained.
    constexpr guint32 do_not_queue = 4;
    constexpr guint32 primary_owner = 1;
    // The timeout is startup_limit converted to milliseconds, 10000.
    const VariantHandle reply(g_dbus_connection_call_sync(
        impl_->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", service_name, do_not_queue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(std::chrono::milliseconds(startup_limit).count()), nullptr,
        &error));
    if (!reply) {
      throw failure("requesting the name", error);
    }
    guint32 outcome = 0;
    g_variant_get(reply.get(), "(u)", &outcome);
    // If this throws, ~Impl closes the connection, which also releases the registration.
    if (outcome != primary_owner) {
      throw std::runtime_error(std::string("fake notification service: ") + service_name +
                               " is owned by someone else");
    }
  }
  // The loop starts last, so a constructor that throws leaves no thread to join.
  impl_->loop_thread = std::thread([loop = impl_->loop.get()] { g_main_loop_run(loop); });
}

FakeNotificationService::~FakeNotificationService() = default;

std::vector<Notification> FakeNotificationService::wait_for(std::size_t count,
                                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Returns a copy whether or not the count was reached; a count of 0 returns at once.
  impl_->arrived.wait_for(lock, timeout, [&] { return impl_->received.size() >= count; });
  return impl_->received;
}

std::vector<Notification> FakeNotificationService::notifications() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

void FakeNotificationService::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

void make_glib_complaints_fatal() {
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
}

FakeNotificationService& shared_notification_service() {
  struct Session {
    PrivateSessionBus bus;
    FakeNotificationService service{bus.address()};
  };
  // Members are built in order, so the bus exists before the service connects and is ended after
  // it; initialization of this static is thread-safe, and it is destroyed at exit.
  static Session session;
  return session.service;
}

}  // namespace zelvo::test
