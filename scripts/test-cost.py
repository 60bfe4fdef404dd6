#!/usr/bin/env python3
"""Runs a build folder's tests and lists what each one costs the machine.

    scripts/test-cost.py BUILD_DIR [-j N] [-R REGEX] [--top N] [--tsv FILE]

Each test's command, environment and folder come from
`ctest --show-only=json-v1`; the test runs as CTest would run it, and the
rusage that wait4 returns for it (its own and that of every process it
waited for: the app tests' Xvfb, JACK server and app) gives its CPU time
and page faults. Wall time on a shared machine says little about what a
test costs; CPU time says what it takes from the tests beside it.

Up to N tests run at once (default 2), honouring RUN_SERIAL and
RESOURCE_LOCK as CTest does. Pin the whole run to the cores you measure
on (taskset -c ...). The table goes to stdout, longest CPU first, with
the sums; --tsv keeps every test's figures.
"""
import argparse
import json
import os
import subprocess
import sys
import threading
import time


def load_tests(build_dir, regex):
    args = ["ctest", "--test-dir", build_dir, "--show-only=json-v1"]
    if regex:
        args += ["-R", regex]
    listing = json.loads(subprocess.check_output(args, text=True))
    tests = []
    for test in listing["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        for entry in props.get("ENVIRONMENT", []):
            key, _, value = entry.partition("=")
            env[key] = value
        tests.append({
            "name": test["name"],
            "command": test["command"],
            "cwd": props.get("WORKING_DIRECTORY", build_dir),
            "env": env,
            "timeout": float(props.get("TIMEOUT", 1500)),
            "serial": bool(props.get("RUN_SERIAL", False)),
            "locks": set(props.get("RESOURCE_LOCK", [])),
            "cost": float(props.get("COST", 0)),
        })
    # Costliest first, as CTest orders a run without kept timings.
    tests.sort(key=lambda t: -t["cost"])
    return tests


def run_one(test):
    started = time.monotonic()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(test["command"], cwd=test["cwd"], env=test["env"],
                                 stdout=null, stderr=null, start_new_session=True)
    timer = threading.Timer(test["timeout"], lambda: os.killpg(child.pid, 9))
    timer.start()
    _, status, usage = os.wait4(child.pid, 0)
    timer.cancel()
    child.returncode = 0  # reaped above: keeps Popen from waiting again
    return {
        "name": test["name"],
        "status": os.waitstatus_to_exitcode(status),
        "wall": time.monotonic() - started,
        "user": usage.ru_utime,
        "sys": usage.ru_stime,
        "minflt": usage.ru_minflt,
        "majflt": usage.ru_majflt,
        "maxrss_mb": usage.ru_maxrss / 1024,
    }


def run_all(tests, jobs):
    results = []
    pending = list(tests)
    running = {}  # thread -> test
    held = set()
    lock = threading.Condition()

    def worker(test):
        result = run_one(test)
        with lock:
            results.append(result)
            held.difference_update(test["locks"])
            del running[threading.current_thread()]
            lock.notify_all()
        print("%7.1f s CPU  %s%s" % (result["user"] + result["sys"], test["name"],
                                      "" if result["status"] == 0 else "  FAILED"),
              file=sys.stderr, flush=True)

    with lock:
        while pending or running:
            started = None
            serial_running = any(t["serial"] for t in running.values())
            for test in pending:
                if len(running) >= jobs or serial_running:
                    break
                if test["serial"] and running:
                    continue
                if test["locks"] & held:
                    continue
                started = test
                break
            if started is None:
                lock.wait()
                continue
            pending.remove(started)
            held.update(started["locks"])
            thread = threading.Thread(target=worker, args=(started,))
            running[thread] = started
            thread.start()
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("-j", type=int, default=2, dest="jobs")
    parser.add_argument("-R", dest="regex")
    parser.add_argument("--top", type=int, default=30)
    parser.add_argument("--tsv")
    args = parser.parse_args()

    tests = load_tests(os.path.abspath(args.build_dir), args.regex)
    started = time.monotonic()
    before = os.times()
    results = run_all(tests, args.jobs)
    after = os.times()
    wall = time.monotonic() - started

    results.sort(key=lambda r: -(r["user"] + r["sys"]))
    if args.tsv:
        with open(args.tsv, "w") as out:
            out.write("name\tstatus\twall\tuser\tsys\tminflt\tmajflt\tmaxrss_mb\n")
            for r in results:
                out.write("%s\t%d\t%.2f\t%.2f\t%.2f\t%d\t%d\t%.0f\n" % (
                    r["name"], r["status"], r["wall"], r["user"], r["sys"],
                    r["minflt"], r["majflt"], r["maxrss_mb"]))
    print("%8s %8s %8s %10s  %s" % ("CPU s", "sys s", "wall s", "minflt", "test"))
    for r in results[:args.top]:
        print("%8.1f %8.1f %8.1f %10d  %s" % (r["user"] + r["sys"], r["sys"], r["wall"],
                                              r["minflt"], r["name"]))
    failed = [r["name"] for r in results if r["status"] != 0]
    print("%d tests, %d failed; CPU %.0f s (user %.0f, system %.0f); %d minor faults; "
          "wall %.0f s at -j%d; load average %s" % (
              len(results), len(failed), (after.children_user + after.children_system)
              - (before.children_user + before.children_system),
              after.children_user - before.children_user,
              after.children_system - before.children_system,
              sum(r["minflt"] for r in results), wall, args.jobs,
              " ".join(open("/proc/loadavg").read().split()[:3])))
    for name in failed:
        print("FAILED: " + name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
