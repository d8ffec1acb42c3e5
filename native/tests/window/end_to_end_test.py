"""The player's whole road, through the real launcher and its page: the game found in a Steam
library, "Install" with live progress from a loopback mirror, "Launch Game", a region change that
moves the check to the other mirror, and the launch of the mod's program, after which the window
closes. A new player's first install, with no copy of the manifest saved by an earlier one, is
driven on its own.

Run under a private display and D-Bus session, with the launcher's path in ZELVO_TEST_LAUNCHER,
zelvo-manifest's in ZELVO_TEST_MANIFEST_TOOL and a folder for the screenshots in
ZELVO_TEST_SCREENSHOTS:

    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 end_to_end_test.py
"""

import os
import re
import stat
import sys
import unittest

from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import LAUNCHER, Sandbox, Session, is_running, sample_mirror, wait_until  # noqa: E402

MANIFEST_TOOL = os.environ.get("ZELVO_TEST_MANIFEST_TOOL", "")
SCREENSHOTS = os.environ.get("ZELVO_TEST_SCREENSHOTS", "")
PLAY_BUTTON = (By.ID, "play-button")
PROGRESS_LINE = (By.ID, "progress-line")
REMAINING_LINE = (By.ID, "progress-remaining")
PAGE_READY = 'return document.getElementById("play-button") !== null'



class EndToEndTest(unittest.TestCase):
    def setUp(self):
        if not os.access(LAUNCHER, os.X_OK):
            raise RuntimeError(f"ZELVO_TEST_LAUNCHER does not name the launcher: {LAUNCHER!r}")
        if not os.access(MANIFEST_TOOL, os.X_OK):
            raise RuntimeError(f"ZELVO_TEST_MANIFEST_TOOL does not name zelvo-manifest: {MANIFEST_TOOL!r}")
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.remove)
        # A large file of 1 MiB: big enough for several progress records while its gate holds it.
        self.mod = sample_mirror.publish_sample_mod(
            os.path.join(self.sandbox.root, "mod"), MANIFEST_TOOL, large_size=1024 * 1024
        )
        self.servers = sample_mirror.SampleServers(self.mod, players=42, servers=7)
        self.addCleanup(self.servers.stop)
        self.gate = self.servers.gate(sample_mirror.LARGE_FILE)
        self.game = self.sandbox.add_steam_game(sample_mirror.GAME_FOLDER_NAME)
        self.saved_manifest = os.path.join(self.sandbox.stores_folder, "files.json")

    def start_launcher(self):
        self.session = Session(self.sandbox, ready=PAGE_READY, **self.servers.endpoints())
        self.addCleanup(self.session.close)
        return self.session.driver

    def assert_mod_installed(self):
        """Every file of the mod but the optional content is in the game folder, as published."""
        for path, content in self.mod["files"].items():
            installed = os.path.join(self.game, path)
            if path.startswith("maps/"):
                self.assertFalse(os.path.exists(installed), "optional content is not fetched unless asked for")
                continue
            with open(installed, "rb") as file:
                self.assertEqual(file.read(), content, path)
        self.assertTrue(os.stat(os.path.join(self.game, "zelvo-mod.exe")).st_mode & stat.S_IXUSR)

    def play_button_text(self):
        """The play button's text, or None while there is none (the page may be replacing it)."""
        try:
            buttons = self.session.driver.find_elements(*PLAY_BUTTON)
            return buttons[0].text.strip() if buttons else None
        except StaleElementReferenceException:
            return None

    def wait_for_label(self, label, timeout=60):
        wait_until(lambda: self.play_button_text() == label, timeout=timeout, what=f'the play button to read "{label}"')

    def screenshot(self, name):
        if not SCREENSHOTS:
            return
        os.makedirs(SCREENSHOTS, exist_ok=True)
        # A screenshot right after a change can show the frame before it: wait for two frames.
        # The driver's screenshot also waits for the page's next painting, which a page at rest
        # never does: a pixel that changes on every frame keeps it painting until the picture is
        # taken.
        self.session.run_async(
            """const done = arguments[0];
            const ticker = document.createElement("div");
            ticker.id = "zelvo-test-ticker";
            ticker.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
            document.body.append(ticker);
            let frame = 0;
            const tick = () => {
              if (!ticker.isConnected) return;
              ticker.style.background = frame++ % 2 ? "rgba(0,0,0,0.01)" : "rgba(0,0,0,0.02)";
              requestAnimationFrame(tick);
            };
            requestAnimationFrame(() => requestAnimationFrame(() => { tick(); done(null); }));"""
        )
        try:
            self.session.driver.save_screenshot(os.path.join(SCREENSHOTS, name))
        finally:
            self.session.script('document.getElementById("zelvo-test-ticker").remove()')

    def mirror_requests(self, mirror):
        return [path for _, path in self.servers.requests() if path.startswith(f"/{mirror}/")]

    def test_first_install_with_no_saved_manifest(self):
        # A new player: nothing of the launcher's on the machine yet.
        self.assertFalse(os.path.exists(self.sandbox.stores_folder))
        self.gate.set()
        driver = self.start_launcher()

        self.wait_for_label("Install")
        # A disabled play button ("Checking for updates") looks other than an enabled one.
        enabled, disabled = self.session.script(
            """const button = document.getElementById("play-button");
            const enabled = getComputedStyle(button).backgroundColor;
            button.disabled = true;
            const disabled = getComputedStyle(button).backgroundColor;
            button.disabled = false;
            return [enabled, disabled];"""
        )
        self.assertNotEqual(enabled, disabled)
        driver.find_element(*PLAY_BUTTON).click()
        self.wait_for_label("Launch Game", timeout=120)
        self.assert_mod_installed()
        # The install keeps the manifest it installed from, for the next install to compare with.
        with open(self.saved_manifest, encoding="utf-8") as file:
            self.assertEqual(file.read(), self.mod["manifest"])

        # The additional-content switch is drawn when off, not only when on.
        driver.find_element(By.LINK_TEXT, "SETTINGS").click()
        toggle = wait_until(lambda: driver.find_elements(By.ID, "additional_content"), what="the switch")[0]
        self.assertFalse(toggle.is_selected())
        self.assertNotIn(toggle.value_of_css_property("background-color"), ("transparent", "rgba(0, 0, 0, 0)"))

    def test_install_update_check_and_launch_from_the_play_page(self):
        # The copy of the earlier release's manifest that an earlier install left: the install
        # then counts the bytes that remain.
        sample_mirror.write_file(self.saved_manifest, self.mod["previous"])
        driver = self.start_launcher()

        # The game is found through Steam; the mod is not installed yet.
        self.wait_for_label("Install")
        wait_until(lambda: "42 Players, 7 Servers" in driver.find_element(By.TAG_NAME, "body").text,
                   what="the counts from the master server")
        # The background picture, held back from the first paint, is drawn once the page is up.
        wait_until(lambda: "/assets/background" in self.session.script(
            'return getComputedStyle(document.querySelector(".launcher-background")).backgroundImage'),
                   what="the background picture")
        self.screenshot("play-before-install.png")

        driver.find_element(*PLAY_BUTTON).click()
        self.wait_for_label("Installing...")

        def progress_shown():
            try:
                lines = driver.find_elements(*PROGRESS_LINE)
                remaining = driver.find_elements(*REMAINING_LINE)
                if not lines or not remaining:
                    return None
                line = lines[0].text
                remaining_text = remaining[0].text.strip()
            except StaleElementReferenceException:
                return None
            match = re.fullmatch(r"Downloading zelvo_common\.ff (\d+\.\d\d)%", line.strip())
            if not match or not 0 < float(match.group(1)) < 100:
                return None
            return remaining_text

        remaining = wait_until(progress_shown, what="the download's progress line")
        self.assertRegex(remaining, r"^Remaining \d+(\.\d+)?(Bytes|KB|MB)$")
        self.screenshot("play-during-install.png")
        self.gate.set()

        self.wait_for_label("Launch Game", timeout=120)
        self.assert_mod_installed()
        self.assertEqual(self.mirror_requests("eu"), [])

        # The region moves the check to the European mirror.
        driver.find_element(By.LINK_TEXT, "SETTINGS").click()
        Select(wait_until(lambda: driver.find_elements(By.ID, "countries"), what="the region select")[0]).select_by_value("EU1")
        wait_until(lambda: "/eu/files.json" in self.mirror_requests("eu"), what="the check on the EU mirror")
        driver.find_element(By.LINK_TEXT, "PLAY").click()
        self.wait_for_label("Launch Game")

        launcher = self.session.pid
        try:
            driver.find_element(*PLAY_BUTTON).click()
        except WebDriverException:
            # The launch closes the window, which can happen before the click's answer is sent: the
            # record of the start below is what tells.
            pass
        record = os.path.join(self.game, "zelvo-mod-started.txt")
        wait_until(lambda: os.path.exists(record) and os.path.getsize(record) > 0, what="the mod's program to start")
        with open(record, encoding="utf-8") as file:
            self.assertEqual(file.read().splitlines(), ["arguments: -multiplayer", f"folder: {self.game}"])
        wait_until(lambda: not is_running(launcher), what="the launcher to end after the launch")
        # The page ran under the shell's Content-Security-Policy without a refusal: the engine
        # reports each one on the page's console, which the launcher writes out.
        self.assertNotIn("Content Security Policy", self.session.log_text())


if __name__ == "__main__":
    unittest.main()
