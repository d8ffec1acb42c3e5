"""The launcher's window, driven as the user's page drives it: the real launcher on a virtual
display, started and driven by WebKitWebDriver, its commands answered against loopback servers and
a sandbox home.

Run under a private display and D-Bus session, with the launcher's path in ZELVO_TEST_LAUNCHER and
its built-in web-view installation page in ZELVO_TEST_INSTALL_PAGE:

    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 window_test.py
"""

import base64
import json
import os
import re
import signal
import subprocess
import sys
import unittest
import zipfile

from selenium.webdriver.common.by import By

# The helpers sit beside this file; no bytecode is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (  # noqa: E402
    INSTALL_PAGE,
    LAUNCHER,
    IngestServer,
    LoopbackServer,
    Sandbox,
    Session,
    WindowManager,
    b3sum,
    descendants,
    find_windows,
    run_tool,
    thread_names,
    wait_until,
    write_file,
)

WINDOW_TITLE = "ZELVO Launcher"
SETTINGS_STORE = "zelvo-launcher-settings.json"
DONE_PROGRESS = {
    "current_downloaded": 0,
    "total_size": 0,
    "state": "Done",
    "file": "",
    "total_size_remaining": 0,
}
# Text that breaks out of a script, a JSON string or a template literal if it is ever pasted into
# page script instead of being encoded.
HOSTILE_TEXT = (
    '</script><script>window.__pwned=1</script>"\'`${window.__pwned=2}`'
    '"});window.__pwned=3;//\\\u2028\u2029\n<!--'
)

_window_manager = None
_wm_sandbox = None


def setUpModule():
    global _window_manager, _wm_sandbox
    if not os.access(LAUNCHER, os.X_OK):
        raise RuntimeError(f"ZELVO_TEST_LAUNCHER does not name the launcher: {LAUNCHER!r}")
    if not INSTALL_PAGE:
        raise RuntimeError("ZELVO_TEST_INSTALL_PAGE is not set")
    if not os.environ.get("DISPLAY"):
        raise RuntimeError("no display: run the suite under xvfb-run")
    _wm_sandbox = Sandbox()
    _window_manager = WindowManager(_wm_sandbox)


def tearDownModule():
    if _window_manager:
        _window_manager.stop()
    if _wm_sandbox:
        _wm_sandbox.remove()


def ok(value):
    return {"ok": value}


def err(value):
    return {"err": value}


class ErrorStarting:
    """An error answer whose text starts with `prefix`: the rest is the system's error number."""

    def __init__(self, prefix):
        self.prefix = prefix

    def matches(self, answer):
        return isinstance(answer.get("err"), str) and answer["err"].startswith(self.prefix)


class LauncherTest(unittest.TestCase):
    """One launcher for every test that can share it: a sandbox with a Steam library holding the
    game, a loopback master server and update mirror."""

    @classmethod
    def setUpClass(cls):
        cls.sandbox = Sandbox()
        cls.game = cls.sandbox.add_steam_game()
        cls.master = LoopbackServer()
        cls.master.serve_json("/stats.json", {"zelvo": {"players": 12, "servers": 3}})
        cls.mirror = LoopbackServer()
        try:
            cls.session = Session(
                cls.sandbox,
                ZELVO_MASTER_SERVER=cls.master.url,
                ZELVO_US_MIRROR=cls.mirror.url,
                ZELVO_EU_MIRROR=cls.mirror.url,
                # No update document there: the launcher's update check fails quietly on loopback.
                ZELVO_UPDATE_HOST=cls.master.url,
            )
        except Exception:
            cls._stop_servers()
            raise

    @classmethod
    def _stop_servers(cls):
        cls.master.stop()
        cls.mirror.stop()
        cls.sandbox.remove()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.session.close()
        finally:
            cls._stop_servers()

    def setUp(self):
        # A test may leave another route loaded; every page of the launcher is the same page.
        self.session.wait_ready()

    def test_direct_loads_of_routes_answer_the_page(self):
        for route in ("zelvo://app/settings", "zelvo://app/settings/deeper/unknown-route"):
            with self.subTest(route=route):
                self.session.open(route)
                self.assertEqual(self.session.script("return location.href"), route)
                self.assertEqual(self.session.invoke("get_host_os"), ok("windows"))

    def test_every_command_answers_through_the_bridge(self):
        steam_install = {"game_path": self.game, "install_type": "STEAM"}
        elsewhere = self.sandbox.root
        without_region = {"gameInstall": steam_install, "additionalContent": False}
        mod_arguments = dict(without_region, gameRegion="US2")

        def missing_region(command):
            return err(
                f"invalid args `gameRegion` for command `{command}`: "
                f"command {command} missing required key gameRegion"
            )

        no_mod = ErrorStarting("No such file or directory")
        cases = [
            ("get_host_os", {}, ok("windows")),
            ("is_debug_mode", {}, ok(False)),
            ("find_game_install_location", {}, ok(steam_install)),
            ("verify_install_location", {"gamePath": self.game}, ok(True)),
            ("verify_install_location", {"gamePath": elsewhere}, ok(False)),
            ("get_server_player_count", {}, ok([12, 3])),
            ("get_zelvo_version_number", {"gameInstall": steam_install}, no_mod),
            ("check_is_zelvo_outdated", mod_arguments, no_mod),
            ("check_is_zelvo_outdated", without_region, missing_region("check_is_zelvo_outdated")),
            ("install_zelvo_wrapper", without_region, missing_region("install_zelvo_wrapper")),
            ("update_zelvo", without_region, missing_region("update_zelvo")),
            ("show_notification", {"title": "Window test", "text": "shown", "duration": 1000}, ok(None)),
            (
                "launch_zelvo",
                {"gameInstall": {"game_path": self.game, "install_type": "UNKNOWN"}},
                err('Not yet implemented for "windows" with MWR installed via "UNKNOWN"'),
            ),
            ("nope", {}, err("command nope not found")),
        ]
        manifest_requests = self.mirror.requests().count("/files.json")
        for name, arguments, expected in cases:
            with self.subTest(command=name, arguments=arguments):
                answer = self.session.invoke(name, arguments)
                if isinstance(expected, ErrorStarting):
                    self.assertTrue(expected.matches(answer), answer)
                else:
                    self.assertEqual(answer, expected)
        # The mod was never there, so the check did not go as far as the mirror.
        self.assertEqual(self.mirror.requests().count("/files.json"), manifest_requests)

    def test_launch_starts_the_mod_only_for_a_steam_install(self):
        game = self.sandbox.make_game_folder("launch")
        started = os.path.join(self.sandbox.root, "launch.log")
        write_file(os.path.join(game, "zelvo-mod.exe"), f'#!/bin/sh\necho "$(pwd) $*" >> "{started}"\n')
        os.chmod(os.path.join(game, "zelvo-mod.exe"), 0o755)

        def launch(install_type):
            return self.session.invoke(
                "launch_zelvo", {"gameInstall": {"game_path": game, "install_type": install_type}}
            )

        self.assertEqual(
            launch("UNKNOWN"), err('Not yet implemented for "windows" with MWR installed via "UNKNOWN"')
        )
        self.assertEqual(launch("STEAM"), ok("Launched game"))

        def lines():
            try:
                with open(started, encoding="utf-8") as log:
                    return log.read().splitlines()
            except FileNotFoundError:
                return []

        wait_until(lines, what="the mod program to start")
        # One start only: the refused launch started nothing.
        self.assertEqual(lines(), [f"{os.path.realpath(game)} -multiplayer"])

    def test_install_from_the_mirror_reports_progress_to_the_page(self):
        game = self.sandbox.make_game_folder("install")
        published = os.path.join(self.sandbox.root, "published", "zelvo-mod.exe")
        content = b"".join(i.to_bytes(4, "little") for i in range(64 * 1024))
        write_file(published, content)
        digest = b3sum(published)
        self.mirror.serve("/data/zelvo-mod.exe", content)
        install = {"game_path": game, "install_type": "STEAM"}
        arguments = {"gameInstall": install, "gameRegion": "US2", "additionalContent": False}
        installed_mod = os.path.join(game, "zelvo-mod.exe")

        def publish(hash_text):
            entry = ["zelvo-mod.exe", str(len(content)), hash_text, "0", "false"]
            self.mirror.serve_json("/files.json", [entry])

        # Digests are compared as the launcher writes them, in upper case: a manifest in lower
        # case matches no download, and nothing reaches the game folder.
        publish(digest.lower())
        rejected = self.session.invoke("install_zelvo_wrapper", arguments)
        self.assertIn("err", rejected)
        self.assertIn("does not match the manifest", rejected["err"])
        self.assertFalse(os.path.exists(installed_mod))

        publish(digest.upper())
        self.session.run_async(
            """const done = arguments[arguments.length - 1];
            window.__progress = [];
            window.zelvo.listen("zelvo-install-download-progress", (e) => window.__progress.push(e))
              .then((unlisten) => { window.__unlistenProgress = unlisten; done(true); });"""
        )
        try:
            self.assertEqual(self.session.invoke("install_zelvo_wrapper", arguments), ok(True))

            def progress_until_done():
                progress = self.session.script("return window.__progress")
                return progress if progress and progress[-1]["payload"] == DONE_PROGRESS else None

            progress = wait_until(progress_until_done, what="the install's Done record to reach the page")
        finally:
            self.session.script("window.__unlistenProgress && window.__unlistenProgress()")
        self.assertTrue(all(e["event"] == "zelvo-install-download-progress" for e in progress), progress)
        states = [e["payload"]["state"] for e in progress]
        self.assertEqual(states[-2:], ["Extracting", "Done"], progress)
        self.assertLessEqual(set(states[:-2]), {"Downloading"}, progress)
        self.assertEqual(progress[-2]["payload"]["file"], "zelvo-mod.exe")
        with open(installed_mod, "rb") as file:
            self.assertEqual(file.read(), content)

        self.assertEqual(
            self.session.invoke("get_zelvo_version_number", {"gameInstall": install}), ok(digest.upper())
        )
        self.assertEqual(self.session.invoke("check_is_zelvo_outdated", arguments), ok([False, 0]))
        self.assertEqual(self.session.invoke("update_zelvo", arguments), ok(True))
        # Once for the rejected install, once for the real one; the update had nothing to fetch.
        self.assertEqual(self.mirror.requests().count("/data/zelvo-mod.exe"), 2)

    def test_force_panic_never_answers_and_the_launcher_goes_on(self):
        answer = self.session.run_async(
            """const done = arguments[arguments.length - 1];
            let panicked = "pending";
            window.zelvo.invoke("force_panic", {})
              .then(() => { panicked = "resolved"; }, () => { panicked = "rejected"; });
            // Replies arrive in the order the calls were answered, and force_panic is taken first:
            // had it been answered, it would have settled before get_host_os did.
            window.zelvo.invoke("get_host_os", {})
              .then((os) => setTimeout(() => done({ panicked, os }), 0));"""
        )
        self.assertEqual(answer, {"panicked": "pending", "os": "windows"})
        wait_until(lambda: "Force panicked!" in self.session.log_text(), what="the panic to be reported")
        self.assertEqual(self.session.invoke("is_debug_mode"), ok(False))

    def test_without_telemetry_settings_nothing_is_started_or_kept(self):
        # The default build has no crash-reporting DSN and no usage key: no transport thread, and no
        # folder for crash files.
        self.assertNotIn("zelvo-crash", thread_names(self.session.pid))
        self.assertFalse(os.path.exists(os.path.join(self.sandbox.stores_folder, "crash-reports")))

    def store(self, name, expression, *args):
        """Loads the store `name` in the page as `s` and settles `expression`; `args` are args[1:]."""
        return self.session.settle(f"zelvo.store.load(args[0]).then((s) => {expression})", name, *args)

    def test_shell_plugins_answer_the_page(self):
        store = "window-test.json"
        value = {"nested": [1, "two", None, {"three": 3.5}]}
        self.assertEqual(self.store(store, "s.set('k', args[1])", value), ok(None))
        self.assertEqual(self.store(store, "s.get('k')"), ok(value))
        self.assertEqual(self.store(store, "s.has('k')"), ok(True))
        self.assertEqual(self.store(store, "s.keys()"), ok(["k"]))
        self.assertEqual(self.store(store, "s.save()"), ok(None))
        with open(os.path.join(self.sandbox.stores_folder, store), encoding="utf-8") as file:
            self.assertEqual(json.load(file), {"k": value})
        self.assertEqual(self.store(store, "s.delete('k')"), ok(True))
        self.assertEqual(self.store(store, "s.get('k')"), ok(None))
        # A store is a file of the stores' folder and nothing else.
        self.assertIn("err", self.session.settle("zelvo.store.load('../escape.json')"))
        self.assertFalse(os.path.exists(os.path.join(self.sandbox.data, "escape.json")))

        settle = self.session.settle
        self.assertEqual(settle("zelvo.path.appDataDir()"), ok(self.sandbox.stores_folder))

        page = "https://example.invalid/help?topic=window"
        self.assertEqual(settle("zelvo.shell.open(args[0])", page), ok(None))
        wait_until(lambda: page in self.sandbox.browser_requests(), what="the browser to be asked for the page")
        self.assertEqual(
            settle("zelvo.shell.open('file:///etc/passwd')"),
            err("only http and https addresses are opened, not file:///etc/passwd"),
        )
        self.assertEqual(settle("zelvo.analytics.track('window_test', { step: 1 })"), ok(None))

    def test_hostile_text_crosses_the_bridge_as_data(self):
        self.assertEqual(self.session.invoke(HOSTILE_TEXT), err(f"command {HOSTILE_TEXT} not found"))
        store = "hostile.json"
        value = {"text": HOSTILE_TEXT, "list": [HOSTILE_TEXT]}
        self.assertEqual(self.store(store, "s.set(args[1], args[2])", HOSTILE_TEXT, value), ok(None))
        self.assertEqual(self.store(store, "s.get(args[1])", HOSTILE_TEXT), ok(value))
        self.assertEqual(self.store(store, "s.keys()"), ok([HOSTILE_TEXT]))
        self.assertEqual(self.session.script("return typeof window.__pwned"), "undefined")

    def test_other_origins_are_refused(self):
        stranger = LoopbackServer()
        try:
            stranger.serve("/page", "<html><body>another origin</body></html>", "text/html")
            session = self.session
            # The message handler lives in the bridge's own script world only.
            self.assertTrue(session.script("return window.webkit?.messageHandlers?.zelvo === undefined"))

            target = f"{stranger.url}/page?top"
            session.script("window.__samePage = true; location.href = arguments[0]", target)
            wait_until(
                lambda: f"refused to show {target} in the launcher's window" in session.log_text(),
                what=f"the launcher to refuse {target}",
            )
            self.assertTrue(session.script("return location.href").startswith("zelvo://app/"))
            self.assertTrue(session.script("return window.__samePage === true"))

            # No second window.
            self.assertIsNone(session.script("return window.open(arguments[0])", f"{stranger.url}/page?window"))

            # A link the user follows opens in the system browser, not in the window.
            link = f"{stranger.url}/page?link"
            session.script(
                """const a = document.createElement("a");
                a.id = "window-test-link";
                a.href = arguments[0];
                a.textContent = "another origin";
                Object.assign(a.style, { position: "fixed", left: "300px", top: "200px", zIndex: "10" });
                document.body.append(a);""",
                link,
            )
            session.driver.find_element(By.ID, "window-test-link").click()
            wait_until(lambda: link in self.sandbox.browser_requests(), what="the browser to be asked for the link")
            self.assertTrue(session.script("return window.__samePage === true"))

            # A frame is stopped by the page's Content-Security-Policy (the frame then loads as
            # an empty page) or, failing that, by the launcher (which says so in its log).
            frame = f"{stranger.url}/page?frame"
            session.script(
                """const frame = document.createElement("iframe");
                window.__frameLoaded = false;
                frame.addEventListener("load", () => { window.__frameLoaded = true; });
                frame.src = arguments[0];
                document.body.append(frame);""",
                frame,
            )
            wait_until(
                lambda: session.script("return window.__frameLoaded")
                or f"refused to show {frame} in the launcher's window" in session.log_text(),
                what="the frame to be stopped",
            )
            self.assertEqual(stranger.requests(), [])
            self.assertEqual(session.invoke("get_host_os"), ok("windows"))
        finally:
            stranger.stop()

    def test_window_is_800_by_400_and_undecorated(self):
        session = self.session
        self.assertEqual(session.script("return [innerWidth, innerHeight]"), [800, 400])
        windows = find_windows(WINDOW_TITLE)
        self.assertEqual(len(windows), 1, windows)
        window = windows[0]
        motif = run_tool("xprop", "-id", window, "_MOTIF_WM_HINTS")
        fields = [int(field, 16) for field in motif.split("=", 1)[1].split(",")]
        self.assertTrue(fields[0] & 2, motif)  # the decorations field is set...
        self.assertEqual(fields[2], 0, motif)  # ...to none
        self.assertEqual(self.x_size(window), (800, 400))

        # The window manager takes the resize and then the move in order: once the window stands
        # at its new place, the resize has been decided.
        geometry = run_tool("xdotool", "getwindowgeometry", "--shell", window)
        place = dict(line.split("=", 1) for line in geometry.split())
        x, y = str(int(place["X"]) + 13), str(int(place["Y"]) + 17)
        run_tool("xdotool", "windowsize", window, "1000", "600", "windowmove", "--sync", window, x, y)
        self.assertEqual(self.x_size(window), (800, 400))
        self.assertEqual(session.script("return [innerWidth, innerHeight]"), [800, 400])

    def test_script_dialogs_are_the_launchers_own(self):
        session = self.session
        (window,) = find_windows(WINDOW_TITLE)
        # What the user does in the dialog, as xdotool commands (`type` takes every argument after it).
        enter, escape = [["key", "Return"]], [["key", "Escape"]]
        cases = [
            ("alert('From the page')", enter, None),
            ("confirm('Sure?')", enter, True),
            ("confirm('Sure?')", escape, False),
            ("prompt('Region?')", [["type", "EU2"], *enter], "EU2"),
            ("prompt('Region?', 'US1')", enter, "US1"),
            ("prompt('Region?', 'US1')", escape, None),
        ]
        for call, keys, answer in cases:
            with self.subTest(call=call, keys=keys):
                # The page waits for the dialog's answer, and the driver may take a dialog for its
                # own: it is answered by the keyboard, and the page asked only once it is gone.
                session.script(
                    f"window.__answer = 'waiting'; setTimeout(() => {{ window.__answer = {call}; }}, 0);"
                )
                dialogs = wait_until(
                    lambda: [found for found in find_windows(WINDOW_TITLE) if found != window],
                    what=f"the dialog of {call}",
                )
                self.assertEqual(len(dialogs), 1, dialogs)
                transient = run_tool("xprop", "-id", dialogs[0], "WM_TRANSIENT_FOR")
                self.assertEqual(int(transient.rsplit("#", 1)[1], 16), int(window))
                run_tool("xdotool", "windowactivate", "--sync", dialogs[0])
                for command in keys:
                    run_tool("xdotool", *command)
                wait_until(lambda: find_windows(WINDOW_TITLE) == [window], what=f"the dialog of {call} to close")
                self.assertEqual(session.script("return window.__answer"), answer)

    @staticmethod
    def x_size(window):
        info = run_tool("xwininfo", "-id", window)
        width = re.search(r"^\s*Width: (\d+)$", info, re.M)
        height = re.search(r"^\s*Height: (\d+)$", info, re.M)
        return int(width.group(1)), int(height.group(1))


class EventTest(unittest.TestCase):
    """The background loops' events, seen by a page that has been open since the launcher started
    (it is never navigated, so its clock starts with the launcher's page)."""

    @classmethod
    def setUpClass(cls):
        cls.sandbox = Sandbox()
        try:
            cls.session = Session(cls.sandbox)
        except Exception:
            cls.sandbox.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.session.close()
        finally:
            cls.sandbox.remove()

    def event_log(self):
        return self.session.script("return window.__zelvoEventLog")

    def test_first_pings_come_two_seconds_after_start(self):
        def log_with_a_ping():
            log = self.event_log()
            return log if any(e["event"] == "backend-ping" for e in log["events"]) else None

        log = wait_until(log_with_a_ping, what="the first backend-ping")
        # The page listens from its first moments (on a busy machine that can be later than 1.8 s,
        # and then the check for early events below sees less, but never fails wrongly).
        self.assertIsNotNone(log["listeningSince"])
        first = next(e for e in log["events"] if e["event"] == "backend-ping")
        self.assertGreaterEqual(first["at"], 1800, log)
        self.assertLess(first["at"], 30000, log)
        early = [e for e in log["events"] if e["at"] < 1800]
        self.assertEqual(early, [])

    def test_events_reach_listeners_until_they_unlisten(self):
        heard = self.session.run_async(
            """const done = arguments[arguments.length - 1];
            const names = ["backend-ping", "zelvo-running-ping"];
            const first = {};
            window.__heard = [];
            const unlistens = [];
            const handler = (e) => {
              window.__heard.push(performance.now());
              if (!(e.event in first)) first[e.event] = e;
              if (names.every((name) => name in first) && unlistens.length === names.length) {
                unlistens.forEach((unlisten) => unlisten());
                done({ first, unlistenedAt: performance.now() });
              }
            };
            Promise.all(names.map((name) => window.zelvo.listen(name, handler)))
              .then((list) => unlistens.push(...list));"""
        )
        # Whether the mod runs depends on the machine (another test may start a stand-in of it):
        # the running ping's payload is a flag either way.
        running = heard["first"]["zelvo-running-ping"]
        self.assertIn(running["payload"], (True, False))
        self.assertEqual(
            heard["first"],
            {
                "backend-ping": {"event": "backend-ping", "payload": "ping"},
                "zelvo-running-ping": {"event": "zelvo-running-ping", "payload": running["payload"]},
            },
        )
        # Events are delivered in order: once the page's own listeners have heard both events again,
        # the removed handler would have too.
        since = heard["unlistenedAt"]
        wait_until(
            lambda: {e["event"] for e in self.event_log()["events"] if e["at"] > since}
            >= {"backend-ping", "zelvo-running-ping"},
            what="both events to come again",
        )
        self.assertEqual([at for at in self.session.script("return window.__heard") if at > since], [])


class RestartTest(unittest.TestCase):
    def test_settings_survive_a_restart(self):
        sandbox = Sandbox()
        self.addCleanup(sandbox.remove)
        region = {"value": "EU1"}
        unsaved = {"value": "set, never saved by the page"}

        first = Session(sandbox)
        try:
            self.assertEqual(
                first.settle(
                    """zelvo.store.load(args[0]).then(async (s) => {
                      await s.set("game-region", args[1]);
                      await s.save();
                      await s.set("window-test-unsaved", args[2]);
                    })""",
                    SETTINGS_STORE,
                    region,
                    unsaved,
                ),
                ok(None),
            )
            # The window closes as its close button closes it; the launcher saves every store on
            # its way out.
            first.script("setTimeout(() => window.zelvo.window.close(), 0)")
            wait_until(lambda: not first.launcher_running(), what="the launcher to end after its window closed")
        finally:
            first.close()

        with open(os.path.join(sandbox.stores_folder, SETTINGS_STORE), encoding="utf-8") as file:
            self.assertEqual(json.load(file), {"game-region": region, "window-test-unsaved": unsaved})

        second = Session(sandbox)
        try:
            read = second.settle(
                """zelvo.store.load(args[0]).then(async (s) =>
                  [await s.get("game-region"), await s.get("window-test-unsaved")])""",
                SETTINGS_STORE,
            )
            self.assertEqual(read, ok([region, unsaved]))
        finally:
            second.close()


class TelemetryTest(unittest.TestCase):
    """Crash reports and usage events, sent to fakes of both services on loopback."""

    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.remove)
        self.crash_reports = IngestServer()
        self.addCleanup(self.crash_reports.stop)
        self.usage = IngestServer()
        self.addCleanup(self.usage.stop)

    def session(self, send_period_ms):
        session = Session(
            self.sandbox,
            ZELVO_SENTRY_DSN=self.crash_reports.dsn,
            ZELVO_APTABASE_APP_KEY="A-SH-0123456789",
            ZELVO_APTABASE_HOST=self.usage.url,
            ZELVO_USAGE_SEND_PERIOD_MS=str(send_period_ms),
            # Long waits that end as soon as their work is done, so that a busy machine delivers.
            ZELVO_PANIC_WAIT_MS="60000",
            ZELVO_TELEMETRY_CLOSE_WAIT_MS="60000",
        )
        return session

    def names(self):
        return [event["eventName"] for _, event in self.usage.usage_events()]

    def test_force_panic_from_the_page_reaches_usage_then_crash_reports(self):
        # A period that never comes: the usage events go out with the panic.
        session = self.session(send_period_ms=3_600_000)
        self.addCleanup(session.close)
        self.assertIn("zelvo-crash", thread_names(session.pid))
        session.script('window.zelvo.invoke("force_panic", {}); return null;')
        # Other reports may come too (an error record of the update check, say): the failure's is
        # the one fatal event.
        def fatal_reports():
            return [(sequence, event) for sequence, event in self.crash_reports.crash_events() if event["level"] == "fatal"]

        crashes = wait_until(fatal_reports, what="the crash report")
        self.assertEqual(len(crashes), 1)
        crash_sequence, crash = crashes[0]
        self.assertEqual(crash["exception"]["values"][0]["value"], "Force panicked!")
        panics = [(sequence, event) for sequence, event in self.usage.usage_events() if event["eventName"] == "panic"]
        self.assertEqual(len(panics), 1)
        self.assertRegex(panics[0][1]["props"]["info"], r"^Force panicked! \(src/app/commands\.cpp:\d+:\d+\)$")
        self.assertLess(panics[0][0], crash_sequence, "the usage event goes out before the crash report")
        # The launcher goes on.
        self.assertEqual(session.invoke("get_host_os"), ok("windows"))

    def test_app_started_arrives_once_per_start_and_the_pages_events_follow(self):
        for start in (1, 2):
            session = self.session(send_period_ms=200)
            try:
                # Sent on the period while the launcher runs, not only as it ends.
                wait_until(lambda: self.names().count("app_started") == start, what=f"app_started of start {start}")
                self.assertEqual(
                    session.settle("zelvo.analytics.track('tab_switch', { name: '/settings' })"), ok(None)
                )
                wait_until(lambda: self.names().count("tab_switch") == start, what="the page's event")
            finally:
                session.close()
            self.assertEqual(self.names().count("app_started"), start)
        page_events = [event for _, event in self.usage.usage_events() if event["eventName"] == "tab_switch"]
        self.assertEqual(page_events[0]["props"], {"name": "/settings"})
        sessions = {event["sessionId"] for _, event in self.usage.usage_events()}
        self.assertEqual(len(sessions), 2, "each start has a session of its own")


def answer_the_message(test, launcher, sandbox):
    """Waits for the launcher's one "WebView2 not found" message, checks that the page explaining
    the install is opened only once the user has read it, answers it, and sees the launcher end
    normally; a launcher still running after that is killed."""
    try:
        dialogs = wait_until(lambda: find_windows("WebView2 not found"), what="the message dialog")
        test.assertEqual(len(dialogs), 1, dialogs)
        test.assertIsNone(launcher.poll())
        test.assertEqual(sandbox.browser_requests(), [])
        run_tool("xdotool", "windowactivate", "--sync", dialogs[0], "key", "Return")
        test.assertEqual(launcher.wait(timeout=60), 0)
    finally:
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait()


class WebViewMissingTest(unittest.TestCase):
    """When the launcher cannot build its window it says so in the log, tells the user, opens the
    page that explains how to install the web view, and ends normally."""

    LOG_LINE = re.compile(r"^\[\S+ ERROR +\S+\] WebView2 not installed: .+$", re.M)

    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.remove)

    def test_without_a_display(self):
        crash_reports = IngestServer()
        self.addCleanup(crash_reports.stop)
        ran = subprocess.run(
            [LAUNCHER],
            env=self.sandbox.env(
                DISPLAY=None,
                WAYLAND_DISPLAY=None,
                ZELVO_SENTRY_DSN=crash_reports.dsn,
                ZELVO_TELEMETRY_CLOSE_WAIT_MS="60000",
            ),
            capture_output=True,
            text=True,
            timeout=120,
        )
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertRegex(ran.stderr, self.LOG_LINE)
        # The error line is also the one crash report, sent before the launcher ends.
        events = [event for _, event in crash_reports.crash_events()]
        self.assertEqual(len(events), 1)
        self.assertEqual(events[0]["level"], "error")
        self.assertTrue(events[0]["message"]["formatted"].startswith("WebView2 not installed: "))
        wait_until(lambda: self.sandbox.browser_requests(), what="the browser to be asked for a page")
        self.assertEqual(self.sandbox.browser_requests(), [INSTALL_PAGE])

    def test_when_the_window_cannot_be_built(self):
        # The web view's data folder goes below XDG_DATA_HOME: a regular file there cannot hold it.
        blocker = os.path.join(self.sandbox.root, "not-a-folder")
        write_file(blocker, "")
        errors = os.path.join(self.sandbox.root, "launcher.err")
        with open(errors, "w", encoding="utf-8") as stderr:
            launcher = subprocess.Popen([LAUNCHER], env=self.sandbox.env(XDG_DATA_HOME=blocker), stderr=stderr)
        answer_the_message(self, launcher, self.sandbox)
        with open(errors, encoding="utf-8") as file:
            log = file.read()
        self.assertRegex(log, self.LOG_LINE)
        self.assertIn("data folder", log)
        wait_until(lambda: self.sandbox.browser_requests(), what="the browser to be asked for a page")
        self.assertEqual(self.sandbox.browser_requests(), [INSTALL_PAGE])


class WebProcessTest(unittest.TestCase):
    """A web process that keeps ending under the shown page: the page is loaded again three times
    within a minute, and at the fourth end the launcher takes the road of a web view that cannot
    start."""

    def test_a_web_process_that_ends_on_every_load(self):
        sandbox = Sandbox()
        self.addCleanup(sandbox.remove)
        host = LoopbackServer()
        self.addCleanup(host.stop)
        errors = os.path.join(sandbox.root, "launcher.err")
        env = sandbox.env(ZELVO_UPDATE_HOST=host.url, ZELVO_MASTER_SERVER=host.url)
        with open(errors, "w", encoding="utf-8") as stderr:
            launcher = subprocess.Popen([LAUNCHER], env=env, stderr=stderr)

        def log_text():
            with open(errors, encoding="utf-8") as file:
                return file.read()

        def web_processes():
            found = []
            for pid in descendants(launcher.pid):
                try:
                    if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "WebKitWebProcess":
                        found.append(pid)
                except OSError:
                    continue
            return found

        try:
            for ended in range(4):
                # Each load of the page asks for the game's folder, and the sandbox's home has no
                # Steam client: one such line a load tells that the page runs in its web process.
                wait_until(
                    lambda: log_text().count("Couldn't locate Steam") == ended + 1,
                    what=f"load {ended + 1} of the page",
                )
                for pid in web_processes():
                    os.kill(pid, signal.SIGKILL)
                if ended < 3:
                    wait_until(
                        lambda: log_text().count("the page is loaded again") == ended + 1,
                        what=f"reload {ended + 1}",
                    )
            answer_the_message(self, launcher, sandbox)
        finally:
            if launcher.poll() is None:
                launcher.kill()
                launcher.wait()
        log = log_text()
        self.assertEqual(log.count("the page is loaded again"), 3, log)
        self.assertRegex(log, WebViewMissingTest.LOG_LINE)
        self.assertIn("WebView2 not installed: the web process ended 4 times within 60 s", log)
        wait_until(lambda: sandbox.browser_requests(), what="the browser to be asked for a page")
        self.assertEqual(sandbox.browser_requests(), [INSTALL_PAGE])


class SelfUpdateTest(unittest.TestCase):
    """The launcher asks about a newer version that its update host offers, and refuses a package
    that its own key did not sign: nothing is installed and the launcher goes on."""

    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.remove)

    def test_an_update_signed_by_another_key_is_offered_but_installs_nothing(self):
        keys = os.path.join(self.sandbox.root, "update-keys")
        os.makedirs(keys)
        package = os.path.join(keys, "package.zip")
        with zipfile.ZipFile(package, "w") as archive:
            entry = zipfile.ZipInfo("install.sh")
            entry.external_attr = 0o100755 << 16
            archive.writestr(entry, f"#!/bin/sh\ntouch '{keys}/installed'\n")
        # A real signature, by a key that is not the launcher's.
        subprocess.run(["minisign", "-G", "-W", "-p", f"{keys}/k.pub", "-s", f"{keys}/k.key"], check=True,
                       capture_output=True)
        subprocess.run(["minisign", "-S", "-s", f"{keys}/k.key", "-m", package], check=True, capture_output=True)
        with open(package + ".minisig", "rb") as file:
            signature = base64.b64encode(file.read()).decode()
        host = LoopbackServer()
        with open(package, "rb") as file:
            host.serve("/package.zip", file.read())
        host.serve_json("/launcher/update.json", {
            "version": "0.13.0", "notes": "Faster starts.", "pub_date": "2026-05-01T09:30:00Z",
            "platforms": {"linux-x86_64": {"url": host.url + "/package.zip", "signature": signature}},
        })
        errors = os.path.join(self.sandbox.root, "update.err")
        data = self.sandbox.data
        env = self.sandbox.env(ZELVO_UPDATE_HOST=host.url, ZELVO_MASTER_SERVER=host.url)
        with open(errors, "w", encoding="utf-8") as stderr:
            launcher = subprocess.Popen([LAUNCHER], env=env, stderr=stderr)
        try:
            dialogs = wait_until(lambda: find_windows("A new version of ZELVO Launcher is available! "),
                                 what="the update question")
            self.assertEqual(len(dialogs), 1, dialogs)
            self.assertEqual(host.requests(), ["/launcher/update.json"])
            # Return answers yes: the package is fetched, its signature refused, and the launcher goes on.
            run_tool("xdotool", "windowactivate", "--sync", dialogs[0], "key", "Return")

            def read_log():
                with open(errors, encoding="utf-8") as file:
                    return file.read()

            wait_until(lambda: "is signed with another key" in read_log(), what="the refusal in the log")
            self.assertEqual(host.requests(), ["/launcher/update.json", "/package.zip"])
            self.assertIsNone(launcher.poll())
            updates = os.path.join(data, "app.zelvo.tarnwick", "updates")
            self.assertEqual(os.listdir(updates) if os.path.isdir(updates) else [], [])
            self.assertFalse(os.path.exists(os.path.join(keys, "installed")))
        finally:
            launcher.terminate()
            launcher.wait(timeout=60)
            host.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
