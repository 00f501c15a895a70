#!/usr/bin/env python3
"""What the open editor costs while nothing moves: starts the standalone program under Xvfb, waits
until its page says it is ready, lets it settle, then measures every process of it (the program, its
browser and WebKit's processes) over an idle window: CPU as a share of one core, resident memory and
proportional memory (shared pages counted once over all the processes). A benchmark, run by hand:

    tools/editor-cost.py build-release/tovra42_artefacts/Release/Standalone/tovra42 [seconds]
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


def tree(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children_of(p))
    return out


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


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


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    scratch = tempfile.mkdtemp()
    env = dict(os.environ, TOVRA42_TEST_TONES="1", TOVRA42_WEBVIEW_TRACE="1", HOME=scratch,
               XDG_CONFIG_HOME=scratch + "/config", XDG_CACHE_HOME=scratch + "/cache", XDG_DATA_HOME=scratch + "/data")
    log = open(scratch + "/log", "w+")
    runner = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", program], env=env,
                              stdout=log, stderr=log, start_new_session=True)
    try:
        host = None
        deadline = time.time() + 60
        while time.time() < deadline:
            if host is None:
                host = next((p for p in tree(runner.pid) if p != runner.pid and name_of(p) == os.path.basename(program)), None)
            log.seek(0)
            if "in: tovra_page_ready" in log.read():
                break
            time.sleep(0.2)
        else:
            print("the page did not say it was ready within a minute")
            return 1
        time.sleep(5.0)  # the page's first frames, fonts and start-up calls

        before = {}
        for p in tree(host):
            try:
                before[p] = cpu_ticks(p)
            except OSError:
                pass
        pids = list(before)
        start = time.time()
        time.sleep(seconds)
        elapsed = time.time() - start
        rows = []
        for p in pids:
            try:
                used = (cpu_ticks(p) - before[p]) / TICKS / elapsed * 100.0
                rss, pss = memory_kb(p)
                rows.append((name_of(p), p, used, rss / 1024.0, pss / 1024.0))
            except OSError:
                pass
        print(f"editor open and idle for {elapsed:.1f} s: {program}")
        print(f"{'process':<28}{'pid':>8}{'CPU %':>9}{'RSS MB':>9}{'PSS MB':>9}")
        for name, pid, used, rss, pss in rows:
            print(f"{name[:27]:<28}{pid:>8}{used:>9.1f}{rss:>9.1f}{pss:>9.1f}")
        children = rows[1:]
        print(f"{'host':<36}{rows[0][2]:>9.1f}{rows[0][3]:>9.1f}{rows[0][4]:>9.1f}")
        print(f"{'children':<36}{sum(r[2] for r in children):>9.1f}{sum(r[3] for r in children):>9.1f}{sum(r[4] for r in children):>9.1f}")
        print(f"{'all':<36}{sum(r[2] for r in rows):>9.1f}{sum(r[3] for r in rows):>9.1f}{sum(r[4] for r in rows):>9.1f}")
        return 0
    finally:
        os.killpg(runner.pid, signal.SIGTERM)
        try:
            runner.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(runner.pid, signal.SIGKILL)
        log.close()
        subprocess.run(["rm", "-rf", scratch])


if __name__ == "__main__":
    sys.exit(main())
