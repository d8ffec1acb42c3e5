"""What the window tests drive the launcher with: a sandbox home for each run, loopback HTTP
servers, a fake default browser, a window manager, and a WebDriver session around one launcher
process.

Everything here runs on the display and the D-Bus session that the test command provides
(dbus-run-session -- xvfb-run ...). Waits are on conditions with generous limits, never fixed
sleeps, so a slow machine makes the suite slower, not flaky.
"""

import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import sys
import time

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

# The sample mod's servers and Steam library, shared with `make run`.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample"))
import sample_mirror  # noqa: E402

LAUNCHER = os.path.realpath(os.environ.get("ZELVO_TEST_LAUNCHER", ""))
INSTALL_PAGE = os.environ.get("ZELVO_TEST_INSTALL_PAGE", "")
DRIVER = "/usr/bin/WebKitWebDriver"


def wait_until(condition, timeout=30.0, what="the condition"):
    """Polls `condition` until it gives a true value, and returns that value; fails the test with
    `what` when `timeout` seconds pass first."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def run_tool(*command):
    """Runs an X tool on the test's display; its standard output, or a failure with its error."""
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def find_windows(name):
    """The ids of the mapped X windows whose name is exactly `name`."""
    done = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], capture_output=True, text=True, timeout=60
    )
    return done.stdout.split()


def b3sum(path):
    """The BLAKE3 digest of a file as b3sum prints it (lower-case hexadecimal)."""
    return run_tool("b3sum", "--no-names", path).strip()


def process_table():
    """Every process as {pid: (parent pid, state letter)}, read from /proc."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            table[int(entry)] = (int(fields[1]), fields[0])
        except (OSError, IndexError, ValueError):
            continue
    return table


def descendants(pid):
    """The pids of the processes below `pid`, children first."""
    table = process_table()
    found = []
    parents = [pid]
    while parents:
        children = [child for child, (parent, _) in table.items() if parent in parents]
        found += children
        parents = children
    return found


def is_running(pid):
    """Whether `pid` is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


class Sandbox:
    """A temporary home for one or more launcher runs: HOME with its XDG folders (data in the
    default place, ~/.local/share, where the launcher keeps app.zelvo.tarnwick and where Steam's
    client folder is looked for first), and a fake default browser that appends every address it
    is asked to open to a file."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zelvo-window-test-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.home, ".local", "share")
        self.config = os.path.join(self.home, ".config")
        self.cache = os.path.join(self.home, ".cache")
        self.shared = os.path.join(self.root, "share")
        self.browser_log = os.path.join(self.root, "browser.log")
        for folder in (self.data, self.config, self.cache, os.path.join(self.shared, "applications")):
            os.makedirs(folder, exist_ok=True)
        self._install_fake_browser()

    def _install_fake_browser(self):
        script = os.path.join(self.root, "fake-browser")
        write_file(script, f'#!/bin/sh\nprintf \'%s\\n\' "$1" >> "{self.browser_log}"\n')
        os.chmod(script, 0o755)
        write_file(
            os.path.join(self.shared, "applications", "zelvo-test-browser.desktop"),
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
        )
        write_file(
            os.path.join(self.config, "mimeapps.list"),
            "[Default Applications]\n"
            "x-scheme-handler/http=zelvo-test-browser.desktop\n"
            "x-scheme-handler/https=zelvo-test-browser.desktop\n",
        )

    @property
    def stores_folder(self):
        return os.path.join(self.data, "app.zelvo.tarnwick")

    def env(self, **overrides):
        """The launcher's environment: this process's, with the sandbox's folders; a value of None
        in `overrides` removes the variable."""
        env = dict(os.environ)
        env.update(
            HOME=self.home,
            XDG_DATA_HOME=self.data,
            XDG_CONFIG_HOME=self.config,
            XDG_CACHE_HOME=self.cache,
            XDG_DATA_DIRS=f"{self.shared}:/usr/share",
            # No accessibility bus: it adds daemons and start-up time and nothing the tests look at.
            NO_AT_BRIDGE="1",
        )
        for key, value in overrides.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def browser_requests(self):
        """The addresses the fake browser was asked to open, in order."""
        try:
            with open(self.browser_log, encoding="utf-8") as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def add_steam_game(self, installdir="MWR"):
        """A Steam client in its default place whose one library holds the game; the game folder,
        with its executable, is returned."""
        return sample_mirror.add_steam_game(self.data, installdir)

    def make_game_folder(self, name):
        """A game folder outside any Steam library, holding only the game's executable."""
        game = os.path.join(self.root, "games", name)
        write_file(os.path.join(game, "h1_mp64_ship.exe"), "game")
        return game

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def write_file(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(content, bytes) else "w"
    with open(path, mode) as file:
        file.write(content)


class LoopbackServer(sample_mirror.ThreadedServer):
    """An HTTP server on 127.0.0.1 with an ephemeral port that answers GET for the paths it was
    given (404 otherwise) and records every request's path, whatever its method."""

    def __init__(self):
        self._routes = {}
        self._requests = []
        self._lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _answer(self):
                with server._lock:
                    server._requests.append(self.path)
                    route = server._routes.get(self.path.split("?", 1)[0])
                status, body, content_type = route if route else (404, b"not found", "text/plain")
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            do_GET = do_HEAD = do_POST = _answer

            def log_message(self, *args):
                pass

        self._serve(Handler)

    def serve(self, path, body, content_type="application/octet-stream", status=200):
        if isinstance(body, str):
            body = body.encode()
        with self._lock:
            self._routes[path] = (status, body, content_type)

    def serve_json(self, path, value):
        self.serve(path, json.dumps(value), "application/json")

    def requests(self):
        with self._lock:
            return list(self._requests)

_ingest_sequence = iter(range(1, 1 << 62))
_ingest_lock = threading.Lock()


class IngestServer(sample_mirror.ThreadedServer):
    """A fake ingest endpoint (crash reports, usage events) on 127.0.0.1: answers every POST with
    200 "{}" and records it as (sequence, path, headers with lower-case names, body). The sequence
    orders requests across every IngestServer of the test process."""

    def __init__(self):
        self._received = []
        self._lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length).decode("utf-8", errors="replace")
                headers = {name.lower(): value for name, value in self.headers.items()}
                with _ingest_lock:
                    sequence = next(_ingest_sequence)
                with server._lock:
                    server._received.append((sequence, self.path, headers, body))
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"{}")

            def log_message(self, *args):
                pass

        self._serve(Handler)

    @property
    def dsn(self):
        """A crash-reporting DSN of project 42 whose ingest host is this server."""
        return f"http://0123456789abcdef0123456789abcdef@127.0.0.1:{self._server.server_address[1]}/42"

    def received(self):
        with self._lock:
            return list(self._received)

    def crash_events(self):
        """(sequence, event) of every crash-report envelope received: the JSON of its one item."""
        return [(sequence, json.loads(body.split("\n")[2])) for sequence, _, _, body in self.received()]

    def usage_events(self):
        """(sequence, event) of every usage event received, in the order of arrival."""
        return [(sequence, event) for sequence, _, _, body in self.received() for event in json.loads(body)]

def thread_names(pid):
    """The names of the threads of process `pid`."""
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm", encoding="utf-8") as comm:
                names.append(comm.read().strip())
        except OSError:
            continue
    return names


class WindowManager:
    """openbox on the test's display, so that the launcher's windows are managed as on a desktop:
    size hints are enforced and dialogs take the focus."""

    def __init__(self, sandbox):
        self._log_path = os.path.join(sandbox.root, "openbox.log")
        with open(self._log_path, "w", encoding="utf-8") as log:
            self._process = subprocess.Popen(["openbox"], env=sandbox.env(), stdout=log, stderr=subprocess.STDOUT)
        wait_until(self._is_running, timeout=90, what="openbox to manage the display")

    def _is_running(self):
        if self._process.poll() is not None:
            with open(self._log_path, encoding="utf-8", errors="replace") as log:
                raise AssertionError(f"openbox ended with status {self._process.returncode}: {log.read().strip()}")
        done = subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True, timeout=60
        )
        return done.returncode == 0 and "window id #" in done.stdout

    def stop(self):
        self._process.terminate()
        self._process.wait(timeout=30)


class LauncherOptions(Options):
    """The WebKitGTK options that ask for the launcher. The launcher answers to the browser name
    "zelvo-launcher"; the capabilities are W3C ones only (selenium's defaults for WebKitGTK add a
    legacy "platform" that it then warns about)."""

    @property
    def default_capabilities(self):
        return {"browserName": "zelvo-launcher"}


class Session:
    """One launcher process started by WebKitWebDriver with the sandbox's environment (plus
    `env`), and the WebDriver session that drives its page. The launcher's standard error goes
    to the driver's log file, which log_text() reads."""

    # The placeholder page's sign that its listeners and first answers are in place.
    PLACEHOLDER_READY = 'return document.documentElement.dataset.ready === "true"'

    def __init__(self, sandbox, ready=PLACEHOLDER_READY, **env):
        """`ready` is a script that returns true once the page can be driven."""
        self._ready = ready
        self.log_path = os.path.join(sandbox.root, f"driver-{time.monotonic_ns()}.log")
        self._service = Service(DRIVER, log_path=self.log_path, env=sandbox.env(**env))
        self._service.start()
        self.driver = None
        self.pid = None
        self._processes = []
        options = LauncherOptions()
        options.binary_location = LAUNCHER
        try:
            self.driver = webdriver.Remote(command_executor=self._service.service_url, options=options)
            self.driver.set_script_timeout(120)
            self.pid = wait_until(self._find_launcher, what="the launcher's process")
            self.wait_ready()
            # The launcher with its web and network processes, all of which must end with it:
            # they write into the sandbox until they do.
            self._processes = [self.pid, *descendants(self.pid)]
        except BaseException:
            self.close()
            raise

    def _find_launcher(self):
        """The launcher's pid: the driver's child running the launcher's executable."""
        for pid, (parent, _) in process_table().items():
            try:
                if parent == self._service.process.pid and os.readlink(f"/proc/{pid}/exe") == LAUNCHER:
                    return pid
            except OSError:
                continue
        return None

    def launcher_running(self):
        return is_running(self.pid)

    def log_text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def script(self, source, *args):
        return self.driver.execute_script(source, *args)

    def run_async(self, source, *args):
        """Runs `source` with the arguments and a last one, the function that gives the result."""
        return self.driver.execute_async_script(source, *args)

    def settle(self, expression, *args):
        """Evaluates `expression` in the page, where `zelvo` is window.zelvo and `args` the
        arguments, and waits for the promise it gives: {"ok": value} or {"err": error}."""
        return self.run_async(
            "const done = arguments[arguments.length - 1];\n"
            "const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);\n"
            "const zelvo = window.zelvo;\n"
            f"Promise.resolve().then(() => ({expression})).then(\n"
            "  (value) => done({ ok: value === undefined ? null : value }),\n"
            "  (error) => done({ err: error === undefined ? null : error }));",
            *args,
        )

    def invoke(self, name, args=None):
        return self.settle("zelvo.invoke(args[0], args[1])", name, {} if args is None else args)

    def wait_ready(self):
        wait_until(lambda: self.script(self._ready), what="the page to be ready")

    def open(self, url):
        """Loads `url` and waits until the page is ready."""
        self.driver.get(url)
        self.wait_ready()

    def close(self):
        """Ends the session. The launcher and its helper processes must end with it; any that
        do not are ended by their pids, and the test fails."""
        try:
            if self.driver:
                self.driver.quit()
        finally:
            self._service.stop()
            processes = self._processes or ([self.pid] if self.pid else [])
            try:
                wait_until(
                    lambda: not any(is_running(pid) for pid in processes),
                    timeout=30,
                    what="the launcher and its web processes to end",
                )
            except AssertionError:
                for pid in processes:
                    if is_running(pid):
                        os.kill(pid, signal.SIGKILL)
                raise
