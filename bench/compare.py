#!/usr/bin/env python3
"""Times Tarvelin's commands and window against their peers in one run on one
machine. Every comparison runs ours, the peer and the peer again (the A/A)
interleaved, in a shuffled order each round, so that drift on the machine hits
all alike; it prints the median of the per-round ratios, their interquartile
range and min-max, a 95% interval for that median (bootstrap), and the same for
the A/A, then names the faster side and whether the difference stands out of
the noise. Fixtures (keys, .p12, data) are made before any timed run. It never
fails on a slow machine: it only reports."""

import argparse
import os
import random
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# Bootstrap and order shuffling: fixed, so that one run's report reads the same
# when printed again from the same figures.
RANDOM = random.Random(20261218)
PASSPHRASE = "correct horse battery staple"


class Failed(Exception):
    pass


def run_once(argv, cwd, env, painted):
    """Wall time in ms and peak resident memory in MiB of one whole process;
    for a window (painted), the time from just before the start to the first
    painted frame, which the program prints on the same clock."""
    start_ns = time.monotonic_ns()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE if painted else subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    output = b""
    if painted:
        ready, _, _ = select.select([proc.stdout], [], [], 30)
        if not ready:
            proc.kill()
            proc.wait()
            raise Failed(f"{argv[0]} painted no frame within 30 s")
        output = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    end_ns = time.monotonic_ns()
    if status != 0:
        raise Failed(f"{' '.join(argv)} failed with status {status}")
    if painted:
        match = re.search(rb"painted (\d+)", output)
        if not match:
            raise Failed(f"{argv[0]} did not say when it painted")
        end_ns = int(match.group(1))
    paints = re.search(rb"after (\d+) paint events", output) if painted else None
    return (end_ns - start_ns) / 1e6, usage.ru_maxrss / 1024, int(paints.group(1)) if paints else None


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def median_interval(values, resamples=2000):
    """95% bootstrap interval of the median."""
    medians = sorted(statistics.median(RANDOM.choices(values, k=len(values))) for _ in range(resamples))
    return medians[int(0.025 * resamples)], medians[int(0.975 * resamples) - 1]


class Ratios:
    def __init__(self, values):
        self.values = values
        self.median = statistics.median(values)
        self.iqr = quartiles(values)
        self.range = (min(values), max(values))
        self.interval = median_interval(values)

    def text(self):
        return (f"median {self.median:.2f}, IQR {self.iqr[0]:.2f}-{self.iqr[1]:.2f}, "
                f"min-max {self.range[0]:.2f}-{self.range[1]:.2f}, "
                f"95% interval of the median {self.interval[0]:.2f}-{self.interval[1]:.2f}")


def verdict(ours_name, peer_name, ratio, aa):
    """Which side was faster, and whether it stands out: the 95% interval of the
    median ratio must lie apart from the A/A's."""
    faster = ours_name if ratio.median < 1 else peer_name
    by = abs(ratio.median - 1) * 100
    apart = ratio.interval[0] > aa.interval[1] or ratio.interval[1] < aa.interval[0]
    if apart:
        return faster, f"{faster} faster by {by:.0f}%, out of the noise"
    return faster, f"no side shown faster ({faster} ahead by {by:.0f}%, inside the A/A's noise)"


SUMMARY = []


def contest(title, ours, peer, runs, extras=(), painted=False, setup=None, memory=False, sides=None):
    """ours, peer and extras are (name, argv_for_round(i), env); the peer runs
    twice a round, the second time as the A/A. setup(i) prepares round i's
    working directory outside the timing and returns it. sides: the short
    names of ours and the peer for the verdict."""
    sides = sides or (ours[0], peer[0])
    entries = [("ours", ours), ("peer", peer), ("aa", (peer[0] + " (A/A)", peer[1], peer[2]))]
    entries += [(f"extra{n}", extra) for n, extra in enumerate(extras)]
    times = {key: [] for key, _ in entries}
    rss = {key: [] for key, _ in entries}
    paints = {key: [] for key, _ in entries}
    for i in range(runs):
        order = list(entries)
        RANDOM.shuffle(order)
        for key, (_, argv_for, env) in order:
            work = setup(i) if setup else None
            try:
                elapsed, peak, drawn = run_once(argv_for(i), work, env, painted)
            finally:
                if setup and work:
                    shutil.rmtree(work, ignore_errors=True)
            times[key].append(elapsed)
            rss[key].append(peak)
            if drawn is not None:
                paints[key].append(drawn)
    ratio = Ratios([a / b for a, b in zip(times["ours"], times["peer"])])
    aa = Ratios([a / b for a, b in zip(times["aa"], times["peer"])])
    print(f"\n{title}: {runs} interleaved rounds")
    width = max(len(entry[0]) for _, entry in entries)
    for key, (name, _, _) in entries:
        t = times[key]
        low, high = quartiles(t)
        line = f"  {name:<{width}}  median {statistics.median(t):9.2f} ms  IQR {low:.2f}-{high:.2f}"
        if memory:
            line += f"  peak {statistics.median(rss[key]):.1f} MiB"
        if paints[key]:
            line += f"  {min(paints[key])}-{max(paints[key])} paint events by then"
        if key.startswith("extra"):
            line += f"  ({statistics.median(t) / statistics.median(times['ours']):.2f} of ours)"
        print(line)
    print(f"  ratio ours/peer, each round:  {ratio.text()}")
    print(f"  A/A peer/peer, each round:    {aa.text()}")
    faster, said = verdict(*sides, ratio, aa)
    print(f"  verdict: {said}")
    row = [title, f"{ratio.median:.2f}", f"{ratio.iqr[0]:.2f}-{ratio.iqr[1]:.2f}", f"{aa.median:.2f}",
           f"{aa.iqr[0]:.2f}-{aa.iqr[1]:.2f}", said]
    SUMMARY.append(row)
    if memory:
        mem = Ratios([a / b for a, b in zip(rss["ours"], rss["peer"])])
        mem_aa = Ratios([a / b for a, b in zip(rss["aa"], rss["peer"])])
        print(f"  peak memory ours/peer:        {mem.text()}")
        print(f"  peak memory A/A:              {mem_aa.text()}")
        _, said = verdict(*sides, mem, mem_aa)
        said = said.replace("faster", "lighter")
        SUMMARY.append([title + ", peak memory", f"{mem.median:.2f}", f"{mem.iqr[0]:.2f}-{mem.iqr[1]:.2f}",
                        f"{mem_aa.median:.2f}", f"{mem_aa.iqr[0]:.2f}-{mem_aa.iqr[1]:.2f}", said])
    sys.stdout.flush()


def fresh_dir(_):
    return tempfile.mkdtemp(prefix="tarvelin-bench-")


def same(argv):
    return lambda _: argv


def quiet(cwd, *argv, env=None):
    subprocess.run(list(argv), cwd=cwd, env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_fixtures(cli, work, env):
    """Every key and file the timed commands read, made once, before any timing."""
    quiet(work, cli, "generate", "--bits", "2048")
    quiet(work, cli, "export", "--key", "private", "-o", "key.pem")
    quiet(work, "openssl", "pkcs12", "-export", "-nocerts", "-inkey", "key.pem", "-passout", "env:P",
          "-out", "key.p12", env=env)
    with open(os.path.join(work, "data.bin"), "wb") as f:
        f.write(RANDOM.randbytes(100 * 1024))
    for n in range(16):
        sub = os.path.join(work, f"k{n}")
        os.mkdir(sub)
        quiet(sub, cli, "generate", "--bits", "2048")


class Outputs:
    """Each timed run writes a file name of its own (-o and import refuse a
    file that already holds a key); they are removed between contests."""

    def __init__(self, work):
        self.dir = os.path.join(work, "out")
        os.makedirs(self.dir, exist_ok=True)
        self.count = 0

    def name(self, suffix):
        self.count += 1
        return os.path.join(self.dir, f"{self.count}{suffix}")

    def clear(self):
        shutil.rmtree(self.dir)
        os.makedirs(self.dir)


def commands(cli, work, runs, env):
    out = Outputs(work)
    openssl_pkcs8 = "openssl pkcs8 -topk8 -v2 aes-256-cbc -iter 600000"
    contest("export --passout vs " + openssl_pkcs8,
            ("tarvelin-cli export --key private --passout env:P -o",
             lambda _: [cli, "export", "--key", "private", "--passout", "env:P", "-o", out.name(".p8")], env),
            (openssl_pkcs8,
             lambda _: ["openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-iter", "600000", "-in", "key.pem",
                        "-passout", "env:P", "-out", out.name(".p8")], env),
            max(10, runs // 2), sides=("tarvelin-cli", "openssl pkcs8"))
    out.clear()
    contest("import of a .p12 vs openssl pkcs12",
            ("tarvelin-cli import --passin env:P key.p12",
             lambda _: [cli, "import", "-q", "--passin", "env:P", "--public", out.name(".pub"),
                        "--private", out.name(".key"), "key.p12"], env),
            ("openssl pkcs12 -nodes -nocerts",
             lambda _: ["openssl", "pkcs12", "-in", "key.p12", "-passin", "env:P", "-nodes", "-nocerts",
                        "-out", out.name(".pem")], env),
            runs, sides=("tarvelin-cli", "openssl pkcs12"))
    out.clear()
    sixteen = [arg for n in range(16) for arg in ("--public", f"k{n}/public.key")]
    contest("snippet with 16 keys vs 1",
            ("tarvelin-cli snippet, 16 keys", same([cli, "snippet", "--language", "cpp"] + sixteen), env),
            ("tarvelin-cli snippet, 1 key", same([cli, "snippet", "--language", "cpp", "--public", "k0/public.key"]),
             env),
            runs, sides=("16 keys", "1 key"))
    contest("sign 100 kB vs openssl dgst -sign",
            ("tarvelin-cli sign -o", lambda _: [cli, "sign", "-o", out.name(".sig"), "data.bin"], env),
            ("openssl dgst -sha256 -sign",
             lambda _: ["openssl", "dgst", "-sha256", "-sign", "key.pem", "-out", out.name(".sig"), "data.bin"],
             env),
            runs, sides=("tarvelin-cli", "openssl dgst"))
    # Where sign's time goes: the all-or-nothing write of -o (a temporary
    # file, its fsync, the rename and the folder's fsync) against the same
    # signature written to standard output.
    contest("sign 100 kB: -o a file vs standard output",
            ("tarvelin-cli sign -o FILE", lambda _: [cli, "sign", "-o", out.name(".sig"), "data.bin"], env),
            ("tarvelin-cli sign >/dev/null", same([cli, "sign", "data.bin"]), env),
            runs, sides=("-o", "standard output"))
    out.clear()


def generation(cli, bits, runs):
    b = str(bits)
    extras = [("ssh-keygen -t rsa", same(["ssh-keygen", "-q", "-t", "rsa", "-b", b, "-N", "", "-f", "k"]), None),
              ("puttygen -t rsa", same(["puttygen", "-t", "rsa", "-b", b, "-o", "k.ppk", "--new-passphrase",
                                        "/dev/null"]), None)]
    contest(f"generate -b {bits} vs openssl genrsa {bits}",
            ("tarvelin-cli generate", same([cli, "generate", "-q", "--bits", b]), None),
            ("openssl genrsa", same(["openssl", "genrsa", "-out", "k.pem", b]), None),
            runs, extras=[e for e in extras if shutil.which(e[1](0)[0])], setup=fresh_dir,
            sides=("tarvelin-cli", "openssl genrsa"))


def process_start(cli, runs):
    contest("process start (--version) vs openssl version",
            ("tarvelin-cli --version", same([cli, "--version"]), None),
            ("openssl version", same(["openssl", "version"]), None), runs,
            sides=("tarvelin-cli", "openssl"))


class Xvfb:
    """A private X server for the window benchmarks, ended with the run."""

    def __enter__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise Failed("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait()


def window(build, windows_build, runs):
    if not shutil.which("Xvfb"):
        print("\nWindow: no Xvfb, not measured")
        return
    with Xvfb() as x:
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY=x.display)
        env.setdefault("XDG_RUNTIME_DIR", tempfile.mkdtemp(prefix="tarvelin-xdg-"))
        env.pop("WAYLAND_DISPLAY", None)
        bare = os.path.join(build, "bench", "bench_bare_qt_window")
        contest("the key window's first painted frame vs a bare Qt window (Xvfb)",
                ("key window", same([os.path.join(build, "bench", "bench_window_start")]), env),
                ("bare Qt window", same([bare]), env),
                runs, painted=True, setup=fresh_dir, memory=True, sides=("the key window", "the bare window"))
        if windows_build:
            wine_programs(build, windows_build, runs, x.display)


class Wine:
    """A Wine prefix of the run's own on the private X server, made and warmed
    before any timing, its wineserver kept running between the programs."""

    def __init__(self, display):
        self.wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        self.server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        self.prefix = tempfile.mkdtemp(prefix="tarvelin-bench-wine-")
        self.env = dict(os.environ, DISPLAY=display, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def __enter__(self):
        subprocess.run([self.server, "-p60"], env=self.env, check=True)
        quiet(None, self.wine, "wineboot", "-i", env=self.env)
        return self

    def __exit__(self, *_):
        subprocess.run([self.server, "-k"], env=self.env)
        shutil.rmtree(self.prefix, ignore_errors=True)


def wine_programs(build, windows_build, runs, display):
    ours = os.path.join(windows_build, "app", "win32", "tarvelin.exe")
    bare = os.path.join(build, "bench", "bare_win32_window.exe")
    watcher = os.path.join(build, "bench", "bench_x11_first_frame")
    missing = [path for path in (ours, bare, watcher) if not os.path.exists(path)]
    if missing or not os.path.exists("/usr/lib/wine/wine64") and not shutil.which("wine64"):
        print(f"\nThe Win32 window under Wine: not measured (missing: {', '.join(missing) or 'wine64'})")
        return
    with Wine(display) as wine:
        # The last damage before 300 ms of quiet is the drawn frame.
        def framed(exe):
            return same([watcher, "300", wine.wine, exe])
        for _ in range(2):
            for exe in (ours, bare):
                work = fresh_dir(0)
                run_once(framed(exe)(0), work, wine.env, True)
                shutil.rmtree(work, ignore_errors=True)
        contest("tarvelin.exe's first painted frame vs a bare Win32 window, same manifest (Wine, Xvfb)",
                ("tarvelin.exe", framed(ours), wine.env), ("bare Win32 window", framed(bare), wine.env),
                runs, painted=True, setup=fresh_dir, sides=("tarvelin.exe", "the bare window"))
        cli = os.path.join(windows_build, "cli", "tarvelin-cli.exe")
        capi = os.path.join(build, "bench", "capi_generate.exe")
        if not os.path.exists(cli) or not os.path.exists(capi):
            print("\ntarvelin-cli.exe under Wine: not measured (no tarvelin-cli.exe or capi_generate.exe)")
            return
        contest("tarvelin-cli.exe --version vs a same-imports program's start (Wine)",
                ("tarvelin-cli.exe --version", same([wine.wine, cli, "--version"]), wine.env),
                ("capi_generate.exe, no argument", same([wine.wine, capi]), wine.env),
                runs, sides=("tarvelin-cli.exe", "the same-imports program"))
        for bits in (1024, 2048):
            contest(f"tarvelin-cli.exe generate -b {bits} vs a minimal CryptoAPI program (Wine)",
                    ("tarvelin-cli.exe generate", same([wine.wine, cli, "generate", "-q", "--bits", str(bits)]),
                     wine.env),
                    (f"capi_generate.exe {bits}", same([wine.wine, capi, str(bits)]), wine.env),
                    runs, setup=fresh_dir, sides=("tarvelin-cli.exe", "CryptoAPI"))


def summary():
    rows = [["task", "ratio", "IQR", "A/A", "A/A IQR", "verdict"]] + SUMMARY
    print("\nSummary (ratio: median of ours/peer per round; below 1 ours is faster):")
    print("| " + " | ".join(rows[0]) + " |")
    print("|" + "|".join("---" for _ in rows[0]) + "|")
    for row in rows[1:]:
        print("| " + " | ".join(row) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", help="a Release build with TARVELIN_BENCH=ON")
    parser.add_argument("--runs", type=int, default=40,
                        help="interleaved rounds of each comparison (default 40; 2048-bit generation 1.5 times "
                             "as many, export --passout half)")
    parser.add_argument("--windows-build", help="the build-windows/tarvelin tree, for the Win32 window under Wine")
    parser.add_argument("--skip-in-process", action="store_true", help="leave out Google Benchmark")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cli = os.path.join(build, "cli", "tarvelin-cli")
    env = dict(os.environ, P=PASSPHRASE)

    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    load = os.getloadavg()
    print(f"Machine: {os.cpu_count()} cores, {model}; {time.strftime('%Y-%m-%d %H:%M %Z')}; "
          f"load average at start {load[0]:.1f}, {load[1]:.1f}, {load[2]:.1f}")
    try:
        with tempfile.TemporaryDirectory(prefix="tarvelin-bench-") as work:
            make_fixtures(cli, work, env)
            os.chdir(work)
            commands(cli, work, args.runs, env)
            os.chdir("/")
        generation(cli, 1024, args.runs)
        generation(cli, 2048, args.runs * 3 // 2)
        process_start(cli, args.runs * 2)
        window(build, args.windows_build and os.path.abspath(args.windows_build), args.runs)
    except Failed as failure:
        sys.exit(f"bench: {failure}")
    summary()
    load = os.getloadavg()
    print(f"load average at the end {load[0]:.1f}, {load[1]:.1f}, {load[2]:.1f}")

    if not args.skip_in_process:
        print("\nIn process (Google Benchmark), 2048-bit pair, its key made before any timing:")
        sys.stdout.flush()
        subprocess.run([os.path.join(build, "bench", "bench_keys"), "--benchmark_min_time=0.2",
                        "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"], check=True,
                       stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
