#!/usr/bin/env python3
"""Times Tarvelin against the usual key tools in one run on one machine and
prints medians, ratios and the A/A spread that every ratio has to be read
against. It never fails on a slow machine: it only reports."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv, cwd, env=None):
    """Wall time in ms and peak resident memory in MiB of one whole process."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = (time.perf_counter() - start) * 1000
    if status != 0:
        sys.exit(f"bench: {' '.join(argv)} failed with status {status}")
    return elapsed, usage.ru_maxrss / 1024


def sample(contenders, runs, fresh_dir=True):
    """Runs the contenders interleaved, so that drift on the machine hits all alike."""
    times = {name: [] for name in contenders}
    memory = {name: [] for name in contenders}
    for _ in range(runs):
        for name, (argv, env) in contenders.items():
            work = tempfile.mkdtemp(prefix="tarvelin-bench-") if fresh_dir else os.getcwd()
            try:
                elapsed, rss = run_once(argv, work, env)
            finally:
                if fresh_dir:
                    shutil.rmtree(work)
            times[name].append(elapsed)
            memory[name].append(rss)
    return times, memory


def spread(a, b):
    """A/A spread: how far apart two sample sets of the same program came out."""
    ratio = statistics.median(a) / statistics.median(b)
    return abs(ratio - 1) * 100, ratio


def table(title, rows):
    print(f"\n{title}")
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(rows[0]))]
    for n, row in enumerate(rows):
        print("  " + "  ".join(str(cell).ljust(widths[i]) if i == 0 else str(cell).rjust(widths[i])
                               for i, cell in enumerate(row)))
        if n == 0:
            print("  " + "  ".join("-" * w for w in widths))


def generation(cli, bits, runs):
    b = str(bits)
    contenders = {
        "tarvelin-cli generate": ([cli, "generate", "--bits", b], None),
        "openssl genrsa": (["openssl", "genrsa", "-out", "k.pem", b], None),
        "openssl genrsa (A/A)": (["openssl", "genrsa", "-out", "k.pem", b], None),
        "ssh-keygen -t rsa": (["ssh-keygen", "-q", "-t", "rsa", "-b", b, "-N", "", "-f", "k"], None),
        "puttygen -t rsa": (["puttygen", "-t", "rsa", "-b", b, "-o", "k.ppk", "--new-passphrase", "/dev/null"], None),
    }
    contenders = {k: v for k, v in contenders.items() if shutil.which(v[0][0])}
    times, _ = sample(contenders, runs)
    ours = statistics.median(times["tarvelin-cli generate"])
    aa, aa_ratio = spread(times["openssl genrsa"], times["openssl genrsa (A/A)"])
    rows = [["program", "median ms", "min ms", "max ms", "ratio to ours"]]
    for name, t in times.items():
        rows.append([name, f"{statistics.median(t):.1f}", f"{min(t):.1f}", f"{max(t):.1f}",
                     f"{statistics.median(t) / ours:.2f}"])
    table(f"Key generation, {bits} bits, {runs} runs each, interleaved "
          f"(A/A: openssl genrsa against itself {aa_ratio:.2f}, spread {aa:.0f}%)", rows)
    if "openssl genrsa" in times:
        gap, _ = spread(times["tarvelin-cli generate"], times["openssl genrsa"])
        verdict = "inside" if gap <= aa else "outside"
        print(f"  ours against openssl genrsa: {gap:.0f}% apart, {verdict} the A/A spread of {aa:.0f}%")


def process_start(cli, runs):
    contenders = {
        "tarvelin-cli --version": ([cli, "--version"], None),
        "openssl version": (["openssl", "version"], None),
        "openssl version (A/A)": (["openssl", "version"], None),
    }
    times, _ = sample(contenders, runs, fresh_dir=False)
    aa, aa_ratio = spread(times["openssl version"], times["openssl version (A/A)"])
    ours = statistics.median(times["tarvelin-cli --version"])
    theirs = statistics.median(times["openssl version"])
    rows = [["program", "median ms", "min ms"]]
    for name, t in times.items():
        rows.append([name, f"{statistics.median(t):.2f}", f"{min(t):.2f}"])
    table(f"Process start, {runs} runs each (A/A {aa_ratio:.2f}, spread {aa:.0f}%)", rows)
    print(f"  ours minus openssl's: {ours - theirs:+.2f} ms")


def window(build, runs):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.setdefault("XDG_RUNTIME_DIR", tempfile.mkdtemp(prefix="tarvelin-xdg-"))
    contenders = {
        "key window": ([os.path.join(build, "bench", "bench_window_start")], env),
        "bare Qt window": ([os.path.join(build, "bench", "bench_bare_qt_window")], env),
        "bare Qt window (A/A)": ([os.path.join(build, "bench", "bench_bare_qt_window")], env),
    }
    times, memory = sample(contenders, runs)
    aa_t, aa_t_ratio = spread(times["bare Qt window"], times["bare Qt window (A/A)"])
    aa_m, _ = spread(memory["bare Qt window"], memory["bare Qt window (A/A)"])
    floor_t = statistics.median(times["bare Qt window"])
    floor_m = statistics.median(memory["bare Qt window"])
    rows = [["program", "start to shown, median ms", "peak memory, median MiB", "time / floor", "memory / floor"]]
    for name in contenders:
        t = statistics.median(times[name])
        m = statistics.median(memory[name])
        rows.append([name, f"{t:.1f}", f"{m:.1f}", f"{t / floor_t:.2f}", f"{m / floor_m:.2f}"])
    table(f"Window start, headless, {runs} runs each (A/A time {aa_t_ratio:.2f}, spread {aa_t:.0f}%; "
          f"memory spread {aa_m:.0f}%)", rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", help="a Release build with TARVELIN_BENCH=ON")
    parser.add_argument("--runs", type=int, default=40, help="runs of each key generation (default 40)")
    args = parser.parse_args()
    cli = os.path.join(os.path.abspath(args.build), "cli", "tarvelin-cli")

    print(f"Machine: {os.cpu_count()} cores; {time.strftime('%Y-%m-%d')}")
    for bits in (1024, 2048):
        generation(cli, bits, args.runs)
    process_start(cli, 200)
    window(os.path.abspath(args.build), 30)

    print("\nIn process (Google Benchmark), 2048-bit pair:")
    sys.stdout.flush()
    subprocess.run([os.path.join(args.build, "bench", "bench_keys"), "--benchmark_min_time=0.2"], check=True,
                   stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
