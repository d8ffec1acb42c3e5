#!/usr/bin/env python3
"""`make run`: the launcher on the sample mod, end to end, on this machine alone.

Publishes the sample mod on two loopback mirrors with a master server, makes a sandbox home whose
Steam library holds the game, and starts the launcher in it, pointed at those servers. The player
sees the launcher find the game, offer "Install", download with progress, and "Launch Game" start
the sample's stand-in zelvo-mod.exe; the window then closes. The servers stop with the launcher.
The sandbox is made afresh on every run, below the build folder, as a new player's machine: no
copy of the manifest from an earlier install. With --previous-copy the sandbox holds the copy an
install of the sample's earlier release left, and the install counts the bytes that remain.

usage: demo.py [--previous-copy] [BUILD_DIR]
"""

import argparse
import os
import shutil
import subprocess
import sys

# The sample mod and its loopback servers, shared with the window tests.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample"))
import sample_mirror  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description="The launcher on the sample mod, on this machine alone.")
    parser.add_argument("build", nargs="?", default="build", help="the build folder (default: build)")
    parser.add_argument(
        "--previous-copy",
        action="store_true",
        help="start with the manifest copy an install of the earlier release left (the install counts what remains)",
    )
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    root = os.path.join(build, "demo")
    shutil.rmtree(root, ignore_errors=True)
    mod = sample_mirror.publish_sample_mod(os.path.join(root, "mod"), os.path.join(build, "bin", "zelvo-manifest"))
    servers = sample_mirror.SampleServers(mod, bytes_per_second=3 * 1024 * 1024)
    previous = mod["previous"] if options.previous_copy else None
    env, game = sample_mirror.make_sandbox(os.path.join(root, "sandbox"), previous_manifest=previous)
    launcher = os.path.join(build, "bin", "zelvo-launcher")
    command = [launcher]
    if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        print("No display: the launcher runs on a virtual display (xvfb-run); nothing will be visible.")
        command = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24", launcher]
    print(f"Sample mirrors and master server at {servers.url} (/us, /eu, /master)")
    print(f"Sandbox home: {env['HOME']}")
    print(f"Game folder:  {game}")
    try:
        return subprocess.run(command, env={**os.environ, **env, **servers.endpoints()}, check=False).returncode
    except KeyboardInterrupt:
        return 130
    finally:
        servers.stop()
        started = os.path.join(game, "zelvo-mod-started.txt")
        if os.path.exists(started):
            with open(started, encoding="utf-8") as record:
                print("The sample zelvo-mod.exe ran:\n" + record.read(), end="")


if __name__ == "__main__":
    sys.exit(main())
