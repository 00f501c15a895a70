#!/usr/bin/env python3
"""What the open editor costs while nothing moves: starts the standalone program under Xvfb, waits
until its page says it is ready, lets it settle, then measures every process of it (the program, its
browser and WebKit's processes) over an idle window: CPU as a share of one core, resident memory and
proportional memory (shared pages counted once over all the processes). A benchmark, run by hand:

    tools/editor-cost.py build-release/tovra42_artefacts/Release/Standalone/tovra42 [seconds]

or the VST3 in the test host, with the host's audio running and no note: the editor open, its
window hidden, and the editor closed (the host's memory after closing), one window each:

    tools/editor-cost.py --vst3 build-release/tests/hosts/testhost/tovra42_testhost_artefacts/Release/tovra42_testhost \
        build-release/tovra42_artefacts/Release/VST3/tovra42.vst3 [seconds]
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        ppid = int(text[text.rindex(")") + 2:].split()[1])
        if ppid == pid:
            found.append(int(entry))
    return found


def programs_of(pid):
    """The browser programs the process started: they leave it as they start, and are known by
    their argument, its process ID."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if len(args) >= 2 and os.path.basename(args[0]) == b"tovra42-webview" and args[1] == str(pid).encode():
            found.append(int(entry))
    return found


def tree(pid):
    out, todo = [], [pid] + programs_of(pid)
    while todo:
        p = todo.pop()
        if p not in out:
            out.append(p)
            todo.extend(children_of(p))
    return out


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wakeups(pid):
    # Voluntary context switches of each of the process's threads: each is a sleep ended by a
    # wake-up, which counts the same on a busy machine as on a quiet one.
    found = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        found[task] = int(line.split()[1])
        except OSError:
            pass  # a thread that ended
    return found


def woken_since(before, after):
    # A thread that started in the window counts from its start; one that ended is left out.
    return sum(after[t] - before.get(t, 0) for t in after)


def name_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            first = f.read().split(b"\0")[0].decode(errors="replace")
    except OSError:
        return ""  # gone already
    return os.path.basename(first)


def memory_kb(pid):
    rss = pss = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss


SETTLE = 5.0  # the page's first frames, fonts and start-up calls; a closed editor's browser going


def environment(scratch):
    return dict(os.environ, TOVRA42_TEST_TONES="1", TOVRA42_WEBVIEW_TRACE="1", HOME=scratch,
                XDG_CONFIG_HOME=scratch + "/config", XDG_CACHE_HOME=scratch + "/cache", XDG_DATA_HOME=scratch + "/data")


def start(command, scratch, log):
    return subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + command, env=environment(scratch),
                            stdout=log, stderr=log, start_new_session=True)


def measure(host, seconds, title):
    before = {}
    for p in tree(host):
        try:
            before[p] = (cpu_ticks(p), wakeups(p))
        except OSError:
            pass
    pids = list(before)
    start_time = time.time()
    time.sleep(seconds)
    elapsed = time.time() - start_time
    rows = []
    for p in pids:
        try:
            used = (cpu_ticks(p) - before[p][0]) / TICKS / elapsed * 100.0
            woken = woken_since(before[p][1], wakeups(p)) / elapsed
            rss, pss = memory_kb(p)
            rows.append((name_of(p), p, used, woken, rss / 1024.0, pss / 1024.0))
        except OSError:
            pass
    print(f"{title} for {elapsed:.1f} s (load average {os.getloadavg()[0]:.1f})")
    print(f"{'process':<28}{'pid':>8}{'CPU %':>9}{'wakes/s':>9}{'RSS MB':>9}{'PSS MB':>9}")
    for name, pid, used, woken, rss, pss in rows:
        print(f"{name[:27]:<28}{pid:>8}{used:>9.1f}{woken:>9.0f}{rss:>9.1f}{pss:>9.1f}")

    def total(label, part):
        print(f"{label:<36}{sum(r[2] for r in part):>9.1f}{sum(r[3] for r in part):>9.0f}"
              f"{sum(r[4] for r in part):>9.1f}{sum(r[5] for r in part):>9.1f}")
    total("host", rows[:1])
    total("children", rows[1:])
    total("all", rows)
    sys.stdout.flush()


def wait_for(log, word, limit):
    deadline = time.time() + limit
    while time.time() < deadline:
        log.seek(0)
        text = log.read()
        if word in text:
            return text
        time.sleep(0.1)
    return None


def standalone(program, seconds, scratch, log):
    runner = start([program], scratch, log)
    try:
        if wait_for(log, "in: tovra_page_ready", 60) is None:
            print("the page did not say it was ready within a minute")
            return 1
        host = next((p for p in tree(runner.pid) if p != runner.pid and name_of(p) == os.path.basename(program)), None)
        time.sleep(SETTLE)
        measure(host, seconds, f"editor open and idle: {program}")
        return 0
    finally:
        stop(runner)


def vst3(testhost, bundle, seconds, scratch, log):
    # Each phase lasts long enough for its settling and its window, with a second to spare.
    phase_ms = int((SETTLE + seconds + 1.0) * 1000)
    runner = start([testhost, bundle, "--idle", str(phase_ms)], scratch, log)
    try:
        text = wait_for(log, "idle: open", 90)
        if text is None:
            print("the page did not say it was ready within 90 s")
            return 1
        host = int(text.split("idle: open ")[1].split()[0])
        for phase, title in (("open", "editor open and idle"), ("hidden", "editor's window hidden"),
                             ("closed", "editor closed")):
            if wait_for(log, "idle: " + phase, phase_ms / 1000.0 + 10) is None:
                print(f"the test host did not reach '{phase}'")
                return 1
            time.sleep(SETTLE)
            measure(host, seconds, f"{title}: {bundle} in the test host, audio running, no note,")
        return 0
    finally:
        stop(runner)


def stop(runner):
    os.killpg(runner.pid, signal.SIGTERM)
    try:
        runner.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(runner.pid, signal.SIGKILL)


def main():
    args = sys.argv[1:]
    if not args or (args[0] == "--vst3" and len(args) < 3):
        print(__doc__)
        return 2
    scratch = tempfile.mkdtemp()
    log = open(scratch + "/log", "w+")
    try:
        if args[0] == "--vst3":
            seconds = float(args[3]) if len(args) > 3 else 10.0
            return vst3(os.path.abspath(args[1]), os.path.abspath(args[2]), seconds, scratch, log)
        seconds = float(args[1]) if len(args) > 1 else 10.0
        return standalone(os.path.abspath(args[0]), seconds, scratch, log)
    finally:
        log.close()
        subprocess.run(["rm", "-rf", scratch])


if __name__ == "__main__":
    sys.exit(main())
