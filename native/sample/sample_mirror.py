"""The sample mod and the loopback servers that publish it: what `make run` shows the launcher
working against, and what the end-to-end test drives it with.

- publish_sample_mod() builds the mod's files (the committed ones in sample-mod/ plus two
  generated ones, one of them optional content) and its manifest, made by the launcher's own
  hashing (zelvo-manifest), together with the manifest of an earlier release of the mod.
- SampleServers serves the mod from two regional mirrors, /us and /eu, and the master server's
  statistics, /master/stats.json, from one loopback port, and records every request.
- make_sandbox() makes a home folder with a Steam library holding the game.

Standard library only. Imported from this folder (put on sys.path) by `make run`
(native/demo/demo.py) and by the window tests (native/tests/window/harness.py).
"""

import http.server
import json
import os
import random
import shutil
import subprocess
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
STEAM_APP_ID = "393100"
GAME_FOLDER_NAME = "Call of Duty Modern Warfare Remastered"
# The generated files: (path in the mod, size in bytes, optional content).
GENERATED = (
    ("zone/zelvo_common.ff", 6 * 1024 * 1024, False),
    ("maps/mp_zelvo_harbor.ff", 1024 * 1024, True),
)
LARGE_FILE = GENERATED[0][0]


def write_file(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(content, bytes) else "w") as file:
        file.write(content)


def _generated_bytes(path, size, release):
    """Incompressible bytes that depend only on the path, the size and the release."""
    return random.Random(f"{release}:{path}").randbytes(size)


def _manifest(tool, folder, optional):
    command = [tool, folder]
    for path in optional:
        command += ["--additional", path]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"zelvo-manifest failed: {done.stderr.strip()}")
    return done.stdout


def publish_sample_mod(root, manifest_tool, large_size=None):
    """Writes the mod's release below `root`/mod and returns {"manifest": its manifest text,
    "previous": the manifest text of the release before it, "files": {path: bytes}}. The earlier
    release has the same paths with other contents, so an update from it fetches every file.
    `large_size` overrides the size of the large generated file."""
    releases = {}
    for release in ("previous", "current"):
        folder = os.path.join(root, release)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.join(HERE, "sample-mod"), folder)
        optional = []
        for path, size, is_optional in GENERATED:
            if path == LARGE_FILE and large_size is not None:
                size = large_size
            write_file(os.path.join(folder, path), _generated_bytes(path, size, release))
            if is_optional:
                optional.append(path)
        if release == "previous":
            for name in ("players.cfg", "zelvo/ui/readme.txt", "zelvo-mod.exe"):
                with open(os.path.join(folder, name), "a", encoding="utf-8") as file:
                    file.write("\n# earlier release\n")
        releases[release] = (folder, _manifest(manifest_tool, folder, optional))
    folder, manifest = releases["current"]
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as file:
                files[os.path.relpath(path, folder).replace(os.sep, "/")] = file.read()
    return {"manifest": manifest, "previous": releases["previous"][1], "files": files}


class ThreadedServer:
    """An HTTP server on 127.0.0.1 with an ephemeral port, answering from threads of its own."""

    def _serve(self, handler):
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def stop(self):
        self._server.shutdown()
        self._server.server_close()


class SampleServers(ThreadedServer):
    """Two mirrors (/us, /eu) of one mod, a master server (/master) and a launcher update host with
no update (/update), on one loopback port.

    Every request is recorded as (method, path). `bytes_per_second` slows the mod's files down so
    that a person can watch the progress. A gate on a file (gate()) sends the first half of it and
    then a kilobyte every 50 ms until the gate is opened, so that an observer sees the download under
    way for as long as it needs to, however fast or slow the machine."""

    def __init__(self, mod, players=42, servers=7, bytes_per_second=None):
        self._mod = mod
        self._stats = json.dumps({"zelvo": {"players": players, "servers": servers}, "h1": [3, 1]})
        self._rate = bytes_per_second
        self._requests = []
        self._lock = threading.Lock()
        self._gates = {}
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802 (the standard library's name)
                outer._answer(self)

            def log_message(self, *args):
                pass

        self._serve(Handler)

    def endpoints(self):
        """The launcher's environment overrides that point it at these servers."""
        return {
            "ZELVO_US_MIRROR": self.url + "/us",
            "ZELVO_EU_MIRROR": self.url + "/eu",
            "ZELVO_MASTER_SERVER": self.url + "/master",
            "ZELVO_UPDATE_HOST": self.url + "/update",
        }

    def gate(self, path):
        """Holds the download of the mod's file `path` until the returned event is set."""
        event = threading.Event()
        self._gates[path] = event
        return event

    def requests(self):
        with self._lock:
            return list(self._requests)

    def stop(self):
        for event in self._gates.values():
            event.set()
        super().stop()

    def _answer(self, handler):
        path = urllib.parse.urlsplit(handler.path).path
        with self._lock:
            self._requests.append(("GET", path))
        if path == "/master/stats.json":
            return self._send(handler, self._stats.encode(), "application/json")
        if path == "/update/launcher/update.json":
            # No newer launcher: the update check ends quietly.
            handler.send_response(204)
            handler.send_header("Content-Length", "0")
            handler.end_headers()
            return None
        for mirror in ("/us/", "/eu/"):
            if not path.startswith(mirror):
                continue
            rest = path[len(mirror):]
            if rest == "files.json":
                return self._send(handler, self._mod["manifest"].encode(), "application/json")
            if rest.startswith("data/"):
                name = urllib.parse.unquote(rest[len("data/"):])
                if name in self._mod["files"]:
                    return self._send_file(handler, name, self._mod["files"][name])
        return self._send(handler, b"not found\n", "text/plain", status=404)

    @staticmethod
    def _send(handler, body, content_type, status=200):
        handler.send_response(status)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def _send_file(self, handler, name, body):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        gate = self._gates.get(name)
        sent = 0
        chunk = 64 * 1024
        try:
            if gate is not None:
                half = len(body) // 2
                handler.wfile.write(body[:half])
                sent = half
                while not gate.wait(0.05) and sent < len(body) - 1024:
                    handler.wfile.write(body[sent:sent + 1024])
                    sent += 1024
                gate.wait(300)
            while sent < len(body):
                handler.wfile.write(body[sent:sent + chunk])
                sent += chunk
                if self._rate:
                    time.sleep(chunk / self._rate)
        except (BrokenPipeError, ConnectionResetError):
            pass


def add_steam_game(data, installdir=GAME_FOLDER_NAME):
    """A Steam client in its default place below the data folder `data` (~/.local/share), whose one
    library holds the game with its executable. Returns the game folder."""
    steam = os.path.join(data, "Steam")
    write_file(
        os.path.join(steam, "steamapps", "libraryfolders.vdf"),
        '"libraryfolders"\n{\n\t"0"\n\t{\n'
        f'\t\t"path"\t\t"{steam}"\n'
        '\t\t"label"\t\t""\n'
        f'\t\t"apps"\n\t\t{{\n\t\t\t"{STEAM_APP_ID}"\t\t"25542315346"\n\t\t}}\n'
        "\t}\n}\n",
    )
    write_file(
        os.path.join(steam, "steamapps", f"appmanifest_{STEAM_APP_ID}.acf"),
        f'"AppState"\n{{\n\t"appid"\t\t"{STEAM_APP_ID}"\n\t"name"\t\t"MWR"\n'
        f'\t"installdir"\t\t"{installdir}"\n}}\n',
    )
    game = os.path.join(steam, "steamapps", "common", installdir)
    write_file(os.path.join(game, "h1_mp64_ship.exe"), "the game (sample stand-in)\n")
    return game


def make_sandbox(root, previous_manifest=None):
    """A home folder below `root` whose Steam client (in its default place) has one library holding
    the game. With `previous_manifest`, the launcher's copy of the manifest from an earlier install
    is that text, so that an update counts the bytes still to fetch. Returns (environment, game
    folder)."""
    home = os.path.join(root, "home")
    data = os.path.join(home, ".local", "share")
    game = add_steam_game(data)
    if previous_manifest is not None:
        write_file(os.path.join(data, "app.zelvo.tarnwick", "files.json"), previous_manifest)
    env = {
        "HOME": home,
        "XDG_DATA_HOME": data,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
    }
    return env, game
