#!/usr/bin/python3
"""Start-up time and memory of the launcher's window, over several starts.

Each start runs the real launcher with a sandbox HOME on a virtual display and measures:
  - from the launcher process's start to the page's first answered window.zelvo.invoke (the page
    records that moment as window.__zelvoFirstAnswerAt), or, for the launcher's own page, to the
    play button's first label (its performance mark "zelvo-first-label"; the label shows before
    any command has answered), with the phases on the way: the network
    and web processes' starts (/proc), the page's navigation start and its DOMContentLoaded;
  - the resident (RSS) and proportional (PSS) memory of the launcher and every process under it
    (WebKitWebProcess, WebKitNetworkProcess, ...), read from /proc/<pid>/smaps_rollup once the page
    has answered and settled, each listed and summed, and the proportional memory by kind of
    mapping (GL driver, WebKit, anonymous memory, ...). PSS shares a library's pages among every
    process on the machine that maps them, so it falls when other GTK, WebKit or Mesa programs run
    (Xvfb itself maps Mesa). The resident pages of all the launcher's processes counted once each
    (from /proc/<pid>/pagemap; needs root) do not depend on the neighbours: that is the PSS they
    would have alone, and the figure to hold against the goal when the two differ.

The memory is read when the processes have been quiet for half a second, and no sooner than
2 s + --settle (3 s) after the start, so that a page answering within twice the goal has settled
for the whole --settle; the report shows how long after the first answer it really was.

The launcher is started by this script, not by a WebDriver: it runs with WEBKIT_INSPECTOR_SERVER
set (which also lets it be automated) and nothing talks to it until its memory has been read. Only
then does WebKitWebDriver attach to it (--target) to read the page's timestamps. So neither the
figures nor the memory include a driver session; the page pays for nothing but one assignment.

Modes: "software" is the launcher's own choice (it sets WEBKIT_DISABLE_COMPOSITING_MODE=1 and
GDK_GL=disable unless the environment says otherwise: the page is painted on the CPU);
"accelerated" overrides both to get WebKit's hardware acceleration (software GL through Mesa
llvmpipe when there is no GPU). Whether the web process composites is shown by its compositor
threads. Further modes can be named on the command
line (--mode NAME:VAR=VALUE,...), for trying settings that an environment variable selects.

The starts of the modes are interleaved, after one first start per mode in a fresh HOME (reported
on its own line: it also fills the shader and font caches).

Usage: native/bench/launcher_bench.py [--launcher PATH] [--starts N] [--settle SECONDS] ...
Runs itself under dbus-run-session and xvfb-run when it is not already inside them. Needs
/usr/bin/python3 with python3-selenium, WebKitWebDriver (webkit2gtk-driver), xvfb and dbus.

The floor: with --floor (by default $ZELVO_BUILD_DIR/bin/zelvo_bare_webview, when built) every
start of the launcher is followed by one of bare_webview.cpp, a bare GTK window and web view with
the launcher's display settings, showing one label from a custom scheme and marking
"zelvo-first-label" as the launcher's page does. It is measured the same way, in its own sandbox
HOME, and the report adds the launcher's medians over the floor's: the cost of the launcher's own
page and native start-up over what the engine needs to show a label at all.

Goals, reported against (never enforced here): at most 1.0 s to the first answer; at most 300 MiB
proportional in all; against the floor, at most 1.1 times its time to the first label and
1.15 times its memory.
"""

import argparse
import collections
import dataclasses
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SESSION_MARK = "ZELVO_LAUNCHER_BENCH_SESSION"
DRIVER = "/usr/bin/WebKitWebDriver"
# The programs measured, and the names they give their automation sessions.
LAUNCHER, FLOOR = "launcher", "floor"
BROWSER_NAMES = {LAUNCHER: "zelvo-launcher", FLOOR: "zelvo-bare-webview"}
GOAL_FIRST_ANSWER_S = 1.0
GOAL_PSS_MIB = 300.0
GOAL_TIME_OVER_FLOOR = 1.1
GOAL_MEMORY_OVER_FLOOR = 1.15
# Where the launcher's background requests go: a loopback port that refuses at once, so that no
# start waits on the network or name lookups.
NOWHERE = "http://127.0.0.1:9"

MODES = {
    "accelerated": {"WEBKIT_DISABLE_COMPOSITING_MODE": "0", "GDK_GL": ""},
    "software": {},
}

# Kinds of mapping in /proc/<pid>/smaps, first match wins.
MAPPING_KINDS = [
    ("GL driver (Mesa, LLVM)",
     re.compile(r"libLLVM|/dri/|libgallium|libEGL|libGLX|libGL\.|libGLdispatch|libglapi|libgbm|libdrm"
                r"|libepoxy|libz3\.|libvulkan|libsensors|mesa_shader_cache|^/dev/dri/")),
    ("WebKit library (libwebkit2gtk)", re.compile(r"libwebkit2gtk")),
    ("JavaScriptCore library", re.compile(r"libjavascriptcoregtk")),
    ("ICU", re.compile(r"libicu")),
    ("speech synthesis voices (libflite)", re.compile(r"libflite")),
    ("fonts", re.compile(r"\.(ttf|otf|ttc|pcf|pfb|woff2?)$|fontconfig|/fonts/")),
    ("shared buffers (memfd, SysV)", re.compile(r"^/memfd:|^/SYSV|^/dev/shm/")),
    ("malloc heap ([heap])", re.compile(r"^\[heap\]$")),
    ("anonymous (JS heap, bmalloc, GPU)", re.compile(r"^$|^\[anon")),
    ("other libraries", re.compile(r"\.so")),
    ("other", re.compile(r"")),
]

MIB = 1024.0  # smaps figures are in KiB


def die(message):
    print(f"launcher_bench: {message}", file=sys.stderr)
    sys.exit(1)


# ---------------------------------------------------------------------------------------------
# /proc


def clock_ticks():
    return os.sysconf("SC_CLK_TCK")


def read_stat(pid):
    """(name, ppid, starttime in clock ticks since boot, CPU seconds) of a process."""
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    ticks = clock_ticks()
    return name, int(fields[1]), int(fields[19]), (int(fields[11]) + int(fields[12])) / ticks


def descendants(root):
    """Every process under `root`, at any depth, in order of start."""
    children = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            _, ppid, start, _ = read_stat(int(entry))
        except (OSError, ValueError, IndexError):
            continue
        children[ppid].append((start, int(entry)))
    found, queue = [], [root]
    while queue:
        for start, pid in sorted(children.get(queue.pop(0), [])):
            found.append(pid)
            queue.append(pid)
    return found


def executable_name(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return read_stat(pid)[0]


def rollup(pid):
    """(RSS, PSS, PSS of anonymous memory) in KiB from smaps_rollup."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss", "Pss_Anon"):
                values[key] = int(rest.split()[0])
    return values["Rss"], values["Pss"], values.get("Pss_Anon", 0)


def pss_by_kind(pid):
    """Proportional KiB of each kind of mapping of a process."""
    kinds = collections.Counter()
    kind = "other"
    header = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if header.match(line):
                parts = line.split(None, 5)
                path = parts[5].strip() if len(parts) > 5 else ""
                kind = next(label for label, pattern in MAPPING_KINDS if pattern.search(path))
            elif line.startswith("Pss:"):
                kinds[kind] += int(line.split()[1])
    return kinds


PAGE = os.sysconf("SC_PAGE_SIZE")
ZERO_BLOCK = bytes(4096)


def resident_frames(pid):
    """The physical frames of a process's resident pages, from /proc/<pid>/pagemap (needs root
    for the frame numbers). Only mappings with resident pages are read, and in blocks: the large
    reserved but untouched ranges of JavaScriptCore are skipped a block at a time."""
    ranges, current = [], None
    header = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) ")
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            match = header.match(line)
            if match:
                current = (int(match.group(1), 16), int(match.group(2), 16))
            elif line.startswith("Rss:") and int(line.split()[1]) > 0:
                ranges.append(current)
    frames = set()
    fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    try:
        for start, end in ranges:
            offset, stop = start // PAGE * 8, end // PAGE * 8
            while offset < stop:
                data = os.pread(fd, min(stop - offset, 1 << 22), offset)
                if not data:
                    break
                for at in range(0, len(data), len(ZERO_BLOCK)):
                    block = data[at:at + len(ZERO_BLOCK)]
                    if block == ZERO_BLOCK[:len(block)]:
                        continue
                    for entry in memoryview(block).cast("Q"):
                        if entry >> 63:  # present
                            frames.add(entry & ((1 << 55) - 1))
                offset += len(data)
    finally:
        os.close(fd)
    frames.discard(0)  # frame numbers are hidden without the capability to see them
    return frames


def thread_names(pid):
    names = collections.Counter()
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return names
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names[f.read().strip()] += 1
        except OSError:
            pass
    return names


# ---------------------------------------------------------------------------------------------
# One start


@dataclasses.dataclass
class Process:
    name: str
    pid: int
    started_s: float  # after the launcher's own start, from /proc (clock-tick resolution)
    rss_kib: int
    pss_kib: int
    pss_anon_kib: int
    cpu_s: float
    kinds: collections.Counter
    compositor_threads: int


@dataclasses.dataclass
class Start:
    program: str  # LAUNCHER or FLOOR
    mode: str
    first_answer_s: float
    navigation_s: float
    content_loaded_s: float
    memory_after_answer_s: float
    processes: list
    distinct_kib: int  # resident pages of all the processes, each counted once; 0 when unknown

    def total(self, field):
        return sum(getattr(p, field) for p in self.processes)

    @property
    def column(self):
        return f"{self.mode} {self.program}"

    @property
    def navigation_to_answer_s(self):
        return self.first_answer_s - self.navigation_s


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, deadline, process):
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{process.args[0]} ended with status {process.returncode}")
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.02)
    raise RuntimeError(f"nothing listens on port {port}")


PAGE_FIGURES = """
const navigation = performance.getEntriesByType("navigation")[0];
const label = performance.getEntriesByName("zelvo-first-label")[0];
return {
  firstAnswerAt: window.__zelvoFirstAnswerAt ?? (label ? performance.timeOrigin + label.startTime : null),
  timeOrigin: performance.timeOrigin,
  contentLoaded: navigation ? navigation.domContentLoadedEventEnd : null,
};
"""


def read_page(inspector_port, browser_name, timeout_s):
    """The page's timestamps, read through WebKitWebDriver attached to the running program."""
    from selenium import webdriver

    driver_port = free_port()
    driver = subprocess.Popen([DRIVER, f"--target=127.0.0.1:{inspector_port}", f"--port={driver_port}"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_port(driver_port, time.monotonic() + 10, driver)
        options = webdriver.WebKitGTKOptions()
        options.set_capability("browserName", browser_name)
        session = webdriver.Remote(command_executor=f"http://127.0.0.1:{driver_port}", options=options)
        try:
            deadline = time.monotonic() + timeout_s
            while True:
                figures = session.execute_script(PAGE_FIGURES)
                if figures["firstAnswerAt"] is not None or time.monotonic() > deadline:
                    return figures
                time.sleep(0.1)
        finally:
            session.quit()
    finally:
        driver.terminate()
        driver.wait()


def started_at(pid):
    """A process's start in clock ticks since boot, or None once it is gone."""
    try:
        return read_stat(pid)[2]
    except (OSError, ValueError, IndexError):
        return None


def end_process_tree(launcher, children):
    """Ends the launcher as a session would (SIGTERM closes its window); then ends those of its
    processes, given as (pid, start), that outlive it by 5 s. A pid is only signalled while it still
    names the process that was seen, never a newer one that was given the same number."""
    if launcher.poll() is None:
        launcher.send_signal(signal.SIGTERM)
        try:
            launcher.wait(timeout=10)
        except subprocess.TimeoutExpired:
            launcher.kill()
            launcher.wait()
    deadline = time.monotonic() + 5
    for pid, start in children:
        while time.monotonic() < deadline and started_at(pid) == start:
            time.sleep(0.05)
        if started_at(pid) == start:
            os.kill(pid, signal.SIGKILL)


def launcher_environment(home, extra):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("WEBKIT_", "JSC_", "ZELVO_", "LD_PRELOAD", "WAYLAND_"))
           and key not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")}
    # Every per-user folder inside the sandbox: Mesa's shader cache, for one, follows the password
    # database's home unless XDG_CACHE_HOME is set.
    env.update(HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_STATE_HOME=f"{home}/.local/state",
               ZELVO_US_MIRROR=NOWHERE, ZELVO_EU_MIRROR=NOWHERE, ZELVO_MASTER_SERVER=NOWHERE)
    env.update(extra)
    return env


POLL_S = 0.05
QUIET_WINDOW_S = 0.5
QUIET_CPU_S = 0.05  # CPU seconds of all the processes together within the window


def cpu_seconds(pids):
    total = 0.0
    for pid in pids:
        try:
            total += read_stat(pid)[3]
        except (OSError, ValueError, IndexError):
            pass
    return total


def run_start(args, program, mode, home, log_path):
    inspector_port = free_port()
    env = launcher_environment(home, args.modes[mode])
    env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{inspector_port}"
    with open(log_path, "ab") as log:
        spawned_at = time.time()
        launcher = subprocess.Popen([args.programs[program]], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    children = {}  # every process seen under the launcher: pid -> start
    try:
        _, _, launcher_ticks, _ = read_stat(launcher.pid)
        ticks = clock_ticks()
        # Wait, touching nothing, until the page has surely answered and settled: `memory_at`
        # seconds, and then until the processes have been quiet for a moment (or 10 s more).
        deadline = time.monotonic() + args.memory_at
        quiet_deadline = deadline + 10
        cpu_seen = []
        while True:
            if launcher.poll() is not None:
                raise RuntimeError(f"the launcher ended with status {launcher.returncode}")
            for pid in descendants(launcher.pid):
                children.setdefault(pid, started_at(pid))
            cpu_seen = (cpu_seen + [cpu_seconds([launcher.pid, *children])])[-int(QUIET_WINDOW_S / POLL_S) - 1:]
            now = time.monotonic()
            quiet = len(cpu_seen) > QUIET_WINDOW_S / POLL_S and cpu_seen[-1] - cpu_seen[0] < QUIET_CPU_S
            if now >= deadline and (quiet or now >= quiet_deadline):
                break
            time.sleep(POLL_S)
        memory_read_at = time.time()
        processes = []
        pids = [launcher.pid] + descendants(launcher.pid)
        for pid in pids[1:]:
            children.setdefault(pid, started_at(pid))
        for pid in pids:
            name, _, start_ticks, cpu = read_stat(pid)
            rss, pss, pss_anon = rollup(pid)
            threads = thread_names(pid)
            processes.append(Process(
                name=executable_name(pid), pid=pid, started_s=(start_ticks - launcher_ticks) / ticks,
                rss_kib=rss, pss_kib=pss, pss_anon_kib=pss_anon, cpu_s=cpu, kinds=pss_by_kind(pid),
                compositor_threads=sum(n for t, n in threads.items() if "Compositor" in t)))
        frames = set().union(*(resident_frames(pid) for pid in pids))
        page = read_page(inspector_port, BROWSER_NAMES[program], timeout_s=30)
    finally:
        end_process_tree(launcher, children.items())
    if page["firstAnswerAt"] is None:
        raise RuntimeError("the page never answered")
    answer_s = page["firstAnswerAt"] / 1000 - spawned_at
    return Start(
        program=program,
        mode=mode,
        first_answer_s=answer_s,
        navigation_s=page["timeOrigin"] / 1000 - spawned_at,
        content_loaded_s=(page["timeOrigin"] + page["contentLoaded"]) / 1000 - spawned_at
        if page["contentLoaded"] is not None else float("nan"),
        memory_after_answer_s=memory_read_at - page["firstAnswerAt"] / 1000,
        processes=processes,
        distinct_kib=len(frames) * PAGE // 1024,
    )


# ---------------------------------------------------------------------------------------------
# Report


def spread(values, scale=1.0, digits=2):
    """"median (min-max)" of a list of numbers."""
    values = [v * scale for v in values]
    if not values:
        return "-"
    median = statistics.median(values)
    if len(values) == 1:
        return f"{median:.{digits}f}"
    return f"{median:.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def process_key(process, seen):
    """A process's label: its executable name, numbered when a start has several."""
    seen[process.name] += 1
    return process.name if seen[process.name] == 1 else f"{process.name} #{seen[process.name]}"


def per_process(starts, field):
    table = collections.defaultdict(list)
    for start in starts:
        seen = collections.Counter()
        for process in start.processes:
            table[process_key(process, seen)].append(getattr(process, field))
    return table


def median_start(starts):
    ordered = sorted(starts, key=lambda s: s.total("pss_kib"))
    return ordered[(len(ordered) - 1) // 2]


def ratio(launcher_values, floor_values):
    """"launcher/floor" of the medians of two lists of numbers."""
    if not launcher_values or not floor_values or statistics.median(floor_values) <= 0:
        return "-"
    return f"{statistics.median(launcher_values) / statistics.median(floor_values):.2f}"


def report(args, first_starts, starts):
    # A column per mode and program: "software launcher", "software floor", ...
    modes = [f"{mode} {program}" for mode in args.modes for program in args.programs]
    width = max([22] + [len(m) + 2 for m in modes])
    by_mode = {mode: [s for s in starts if s.column == mode] for mode in modes}

    def row(label, cells, note=""):
        print(f"  {label:<38}" + "".join(f"{c:>{width}}" for c in cells) + (f"   {note}" if note else ""))

    print()
    print(f"launcher start-up and memory: {args.starts} start(s) per mode and program"
          + (", after one first start in a fresh HOME" if first_starts else "")
          + f"; memory read {args.memory_at:.1f} s after each start or later, once quiet; median (min-max)")
    row("", modes)
    row("seconds from the launcher's start to", [""] * len(modes))
    row("  network process start", [spread([p.started_s for s in by_mode[m] for p in s.processes
                                            if p.name == "WebKitNetworkProcess"]) for m in modes])
    row("  web process start", [spread([p.started_s for s in by_mode[m] for p in s.processes
                                        if p.name == "WebKitWebProcess"]) for m in modes])
    row("  page navigation start", [spread([s.navigation_s for s in by_mode[m]]) for m in modes])
    row("  page DOMContentLoaded", [spread([s.content_loaded_s for s in by_mode[m]]) for m in modes])
    row("  first label (or answer)", [spread([s.first_answer_s for s in by_mode[m]]) for m in modes],
        f"goal <= {GOAL_FIRST_ANSWER_S:.1f} s")
    if first_starts:
        row("  first label, first start", [spread([s.first_answer_s for s in first_starts if s.column == m])
                                            for m in modes])
    row("page navigation start to first label", [spread([s.navigation_to_answer_s for s in by_mode[m]])
                                                  for m in modes])
    row("memory read after the first label (s)",
        [spread([s.memory_after_answer_s for s in by_mode[m]], digits=1) for m in modes])
    row("web process compositor threads",
        [spread([p.compositor_threads for s in by_mode[m] for p in s.processes
                 if p.name == "WebKitWebProcess"], digits=0) for m in modes])

    print()
    row("MiB, RSS / PSS", modes)
    rss = {m: per_process(by_mode[m], "rss_kib") for m in modes}
    pss = {m: per_process(by_mode[m], "pss_kib") for m in modes}
    cpu = {m: per_process(by_mode[m], "cpu_s") for m in modes}
    names = list(dict.fromkeys(name for m in modes for name in rss[m]))

    def both(mode, rss_values, pss_values):
        if not rss_values:
            return "-"
        return f"{statistics.median(rss_values) / MIB:.0f} / {statistics.median(pss_values) / MIB:.0f}"

    for name in names:
        row(f"  {name}", [both(m, rss[m].get(name, []), pss[m].get(name, [])) for m in modes])
    row("  all", [both(m, [s.total("rss_kib") for s in by_mode[m]], [s.total("pss_kib") for s in by_mode[m]])
                  for m in modes], f"goal PSS <= {GOAL_PSS_MIB:.0f} MiB")
    row("  all, PSS median (min-max)", [spread([s.total("pss_kib") for s in by_mode[m]], 1 / MIB, 0)
                                        for m in modes])
    row("  all, PSS of anonymous memory", [spread([s.total("pss_anon_kib") for s in by_mode[m]], 1 / MIB, 0)
                                          for m in modes])
    row("  all, each resident page once", [spread([s.distinct_kib for s in by_mode[m] if s.distinct_kib], 1 / MIB, 0)
                                           for m in modes], "(their PSS if nothing else ran)")
    row("CPU seconds until then, all processes", [spread([s.total("cpu_s") for s in by_mode[m]]) for m in modes])
    for name in names:
        row(f"  {name}", [spread(cpu[m].get(name, [])) for m in modes])

    print()
    print("  PSS by kind of mapping, MiB (the start with the median total PSS of each mode)")
    representative = {m: median_start(by_mode[m]) for m in modes if by_mode[m]}
    kinds = [label for label, _ in MAPPING_KINDS]
    short = {"zelvo-launcher": "launcher", "zelvo_bare_webview": "floor", "WebKitNetworkProcess": "network",
             "WebKitWebProcess": "web"}
    columns = []
    for mode, start in representative.items():
        mode = mode.split()[0]
        seen = collections.Counter()
        for process in start.processes:
            key = process_key(process, seen)
            columns.append((mode, short.get(key, key[:10]), process))
    cell = 12
    print(f"  {'':<38}" + "".join(f"{mode[:cell - 1]:>{cell}}" for mode, _, _ in columns))
    print(f"  {'':<38}" + "".join(f"{name:>{cell}}" for _, name, _ in columns))
    for kind in kinds:
        cells = [p.kinds.get(kind, 0) / MIB for _, _, p in columns]
        if max(cells, default=0) < 0.5:
            continue
        print(f"  {kind:<38}" + "".join(f"{c:>{cell}.1f}" for c in cells))

    if FLOOR in args.programs:
        report_ratios(args, starts)


def report_ratios(args, starts):
    """The launcher's medians over the floor's, mode by mode."""
    modes = list(args.modes)
    width = max([14] + [len(m) + 2 for m in modes])

    def row(label, cells, note=""):
        print(f"  {label:<38}" + "".join(f"{c:>{width}}" for c in cells) + (f"   {note}" if note else ""))

    def ratios(value):
        cells = []
        for mode in modes:
            launcher = [value(s) for s in starts if s.mode == mode and s.program == LAUNCHER]
            floor = [value(s) for s in starts if s.mode == mode and s.program == FLOOR]
            cells.append(ratio([v for v in launcher if v], [v for v in floor if v]))
        return cells

    print()
    print("  launcher / floor, of the medians")
    row("", modes)
    row("  start to first label", ratios(lambda s: s.first_answer_s), f"goal <= {GOAL_TIME_OVER_FLOOR:.2f}")
    row("  navigation start to first label", ratios(lambda s: s.navigation_to_answer_s))
    row("  start to navigation start", ratios(lambda s: s.navigation_s))
    row("  PSS, all processes", ratios(lambda s: s.total("pss_kib")), f"goal <= {GOAL_MEMORY_OVER_FLOOR:.2f}")
    row("  RSS, all processes", ratios(lambda s: s.total("rss_kib")))
    row("  each resident page once", ratios(lambda s: s.distinct_kib), f"goal <= {GOAL_MEMORY_OVER_FLOOR:.2f}")


# ---------------------------------------------------------------------------------------------


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--launcher", help="the launcher executable (default: $ZELVO_BUILD_DIR/bin/zelvo-launcher)")
    parser.add_argument("--floor", help="the floor program to measure beside the launcher (default: "
                                        "$ZELVO_BUILD_DIR/bin/zelvo_bare_webview, when it is built)")
    parser.add_argument("--no-floor", action="store_true", help="measure the launcher alone")
    parser.add_argument("--starts", type=int, default=5, help="measured starts per mode and program (default 5)")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds after a first answer at 2 s (twice the goal) at which memory is read "
                             "(default 3)")
    parser.add_argument("--no-first-start", action="store_true",
                        help="skip the unmeasured-in-the-medians first start of each mode in a fresh HOME")
    parser.add_argument("--only", action="append", default=[], metavar="MODE",
                        help="run only this mode (repeatable): " + ", ".join(MODES))
    parser.add_argument("--mode", action="append", default=[], metavar="NAME:VAR=VALUE,...",
                        help="an extra mode: the launcher's environment gets these variables")
    args = parser.parse_args()
    if args.starts < 1:
        parser.error("--starts must be at least 1")
    modes = dict(MODES)
    for spec in args.mode:
        name, _, assignments = spec.partition(":")
        if not name or name in modes:
            parser.error(f"--mode needs a new name: {spec}")
        modes[name] = dict(item.split("=", 1) for item in assignments.split(",") if item)
    if args.only:
        unknown = [m for m in args.only if m not in modes]
        if unknown:
            parser.error(f"unknown mode(s): {', '.join(unknown)}")
        modes = {m: modes[m] for m in args.only}
    args.modes = modes
    # A page that answers within twice the goal has settled for `settle` seconds when the memory is
    # read; the report shows how long after the answer it really was.
    args.memory_at = 2 * GOAL_FIRST_ANSWER_S + args.settle
    build = os.environ.get("ZELVO_BUILD_DIR",
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))
    args.launcher = os.path.abspath(args.launcher or os.path.join(build, "bin", "zelvo-launcher"))
    args.programs = {LAUNCHER: args.launcher}
    if args.floor and args.no_floor:
        parser.error("--floor and --no-floor exclude each other")
    if args.floor:
        args.programs[FLOOR] = os.path.abspath(args.floor)
    elif not args.no_floor:
        floor = os.path.abspath(os.path.join(build, "bin", "zelvo_bare_webview"))
        if os.access(floor, os.X_OK):
            args.programs[FLOOR] = floor
    return args


def enter_session():
    """Runs this script again inside a private D-Bus session on a virtual display."""
    for program in ("dbus-run-session", "xvfb-run", DRIVER):
        if shutil.which(program) is None:
            die(f"{program} not found (scripts/install-deps.sh installs it)")
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")}
    env[SESSION_MARK] = "1"
    command = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
               "/usr/bin/python3", os.path.abspath(__file__), *sys.argv[1:]]
    # The session's own folders (the accessibility bus's socket, for one) are private to this run:
    # under the user's home they would be shared with every other session on the machine.
    with tempfile.TemporaryDirectory(prefix="zelvo-launcher-bench-session-") as session:
        env["HOME"] = session
        env["XDG_RUNTIME_DIR"] = os.path.join(session, "runtime")
        os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
        # What the session's daemons say about themselves is left out.
        with subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True) as session_run:
            for line in session_run.stdout:
                if not line.startswith(("dbus-daemon[", "SpiRegistry daemon")):
                    sys.stdout.write(line)
                    sys.stdout.flush()
    sys.exit(session_run.returncode)


def main():
    args = parse_arguments()
    if not os.access(args.launcher, os.X_OK):
        die(f"{args.launcher} not built (cmake --build <build> --target zelvo-launcher)")
    if FLOOR in args.programs and not os.access(args.programs[FLOOR], os.X_OK):
        die(f"{args.programs[FLOOR]} not built (cmake --build <build> --target zelvo_bare_webview)")
    if os.environ.get(SESSION_MARK) != "1":
        enter_session()
    try:
        import selenium  # noqa: F401
    except ImportError:
        die("python3-selenium is missing (scripts/install-deps.sh installs it)")

    scratch = tempfile.mkdtemp(prefix="zelvo-launcher-bench-")
    try:
        # The launcher and the floor take turns, start by start, so that both see the same load.
        runs = [(program, mode) for mode in args.modes for program in args.programs]
        homes = {}
        for program, mode in runs:
            homes[program, mode] = os.path.join(scratch, f"home-{program}-{mode}")
            os.makedirs(homes[program, mode])
        log_path = os.path.join(scratch, "launcher.log")
        first_starts, starts = [], []
        try:
            if not args.no_first_start:
                for program, mode in runs:
                    first_starts.append(run_start(args, program, mode, homes[program, mode], log_path))
            for _ in range(args.starts):
                for program, mode in runs:
                    starts.append(run_start(args, program, mode, homes[program, mode], log_path))
        except Exception as error:  # one failed start ends the run, with the launcher's log
            try:
                with open(log_path, errors="replace") as f:
                    sys.stderr.write("".join(f.readlines()[-20:]))
            except OSError:
                pass
            die(str(error))
        report(args, first_starts, starts)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
