#!/usr/bin/env python3
"""Start-up benchmark, run by hand (not in CI).

Starts the shell with the real page (velmora_bench_startup_shell) and the
platform's bare web view loading an empty page from a custom scheme
(velmora_bench_startup_floor) in turn, each RUNS times, under an Xvfb of its
own. For each run: the time from exec to the first load finished, and the
proportional set size (PSS) of the process and its web view's child processes
once idle. Prints the medians side by side.

    cmake --build build --target velmora_bench_startup_shell velmora_bench_startup_floor
    bench/startup/run.py build [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

IDLE_SECONDS = 2.0


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        sys.exit("run.py: Xvfb did not start")
    return server, ":" + number


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def pss_kib(pid):
    total = 0
    for each in descendants(pid):
        try:
            with open(f"/proc/{each}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def platform_environment(build):
    """The platform's settings for its windows under Xvfb, NAME=VALUE a line,
    as the platform's side of the benchmark (bench/startup/PLATFORM) left
    them beside the binaries."""
    settings = {}
    with open(os.path.join(build, "bench/startup/platform-environment")) as lines:
        for line in lines:
            line = line.strip()
            if line and not line.startswith("#"):
                name, _, value = line.partition("=")
                settings[name] = value
    return settings


def measure(binary, env):
    start = time.monotonic_ns()
    process = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    loaded = None
    for line in process.stdout:
        if line.startswith("loaded "):
            loaded = int(line.split()[1])
            break
    if loaded is None:
        process.kill()
        sys.exit(f"run.py: {binary} ended before its first load")
    time.sleep(IDLE_SECONDS)
    memory = pss_kib(process.pid)
    process.terminate()
    process.wait(timeout=30)
    return (loaded - start) / 1e6, memory / 1024


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    binaries = {
        "shell": os.path.join(build, "bench/startup/velmora_bench_startup_shell"),
        "floor": os.path.join(build, "bench/startup/velmora_bench_startup_floor"),
    }
    server, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-bench-") as home:
            env = dict(os.environ, DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=home,
                       XDG_CACHE_HOME=home + "/.cache", XDG_DATA_HOME=home + "/.local/share",
                       DBUS_SESSION_BUS_ADDRESS="unix:path=" + home + "/no-bus",
                       **platform_environment(build))
            results = {name: [] for name in binaries}
            measure(binaries["floor"], env)  # warms the page cache for both
            for _ in range(runs):
                for name, binary in binaries.items():
                    results[name].append(measure(binary, env))
    finally:
        server.terminate()
        server.wait()

    print(f"median of {runs} runs       start-up (ms)   memory, PSS (MiB)")
    medians = {}
    for name, samples in results.items():
        startup = statistics.median(s for s, _ in samples)
        memory = statistics.median(m for _, m in samples)
        medians[name] = startup
        print(f"{name:24} {startup:13.1f}   {memory:17.1f}")
    print(f"start-up shell / floor: {medians['shell'] / medians['floor']:.2f} (target at most 1.20)")


if __name__ == "__main__":
    main()
