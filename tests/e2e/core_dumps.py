#!/usr/bin/env python3
"""Kills the window with a pair loaded (SIGSEGV, SIGABRT) and tarvelin-cli
sign - and decrypt - while they wait for their input (SIGQUIT, as Ctrl-\\ does),
with core dumps allowed (RLIMIT_CORE unlimited), once with kernel.core_pattern
"core" and once with a pattern that pipes the dump to a handler, and looks for
the private key's primes in every new file: in the key folder (the working
folder, where "core" goes) and in the handler's folder. A control process
killed the same way must leave a dump with the primes, or the check proves
nothing.

Usage: core_dumps.py TARVELIN-CLI TARVELIN

Needs root (the core settings are the whole system's), and Xvfb and xdotool
for the window. Sets them only for its run and puts the old ones back.
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from private_key_bytes import primes
from need import cannot, need

CLI, APP = sys.argv[1], sys.argv[2]
PATTERN = "/proc/sys/kernel/core_pattern"
USES_PID = "/proc/sys/kernel/core_uses_pid"
PIPE_LIMIT = "/proc/sys/kernel/core_pipe_limit"
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def allow_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    # A shell without job control starts its background commands with SIGQUIT ignored.
    for sig in (signal.SIGQUIT, signal.SIGSEGV, signal.SIGABRT):
        signal.signal(sig, signal.SIG_DFL)



def files_under(folder):
    names = set()
    for root, _, files in os.walk(folder):
        names.update(os.path.join(root, name) for name in files)
    return names


def wait_until(test, what, seconds=90):
    """True once `test` holds; after `seconds`, a failure named `what` (none for None)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if test():
            return True
        time.sleep(0.05)
    if what is not None:
        fail(what)
    return False


READ_SYSCALL = {"x86_64": b"0", "aarch64": b"63"}.get(os.uname().machine, b"0")


def waiting_on_stdin(pid):
    # Blocked in read(2) on descriptor 0; root may look at a process that is
    # not dumpable.
    try:
        fields = read(f"/proc/{pid}/syscall").split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] == READ_SYSCALL and fields[1] == b"0x0"


def window_shown(pid):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Tarvelin$"],
                            capture_output=True)
    return result.returncode == 0 and result.stdout.strip() != b""


class Case:
    def __init__(self, name, args, sig, ready):
        self.name, self.args, self.sig, self.ready = name, args, sig, ready


def kill_and_search(case, folder, needles, watched):
    """Starts the case in `folder`, kills it once it is ready, and returns
    whether the kernel reports a dump, the new files in the `watched` folders
    (removed again) and the primes found in them."""
    before = set().union(*map(files_under, watched))
    # A window that does not show within the wait (seen once in a while on a
    # loaded machine, never alone) is started once more before that counts.
    for attempt in (1, 2):
        process = subprocess.Popen(case.args, cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, preexec_fn=allow_dumps)
        if attempt == 2 or wait_until(lambda: case.ready(process.pid), None, seconds=30):
            break
        process.kill()
        process.wait()
        process.stdin.close()
    status = None
    try:
        if wait_until(lambda: case.ready(process.pid), f"{case.name}: never became ready"):
            os.kill(process.pid, case.sig)
            _, status = os.waitpid(process.pid, 0)
            process.returncode = status  # reaped here, not by Popen
    finally:
        if process.returncode is None:
            process.kill()
            process.wait()
        process.stdin.close()
    if status is not None and (not os.WIFSIGNALED(status) or os.WTERMSIG(status) != case.sig):
        fail(f"{case.name}: did not end by {signal.Signals(case.sig).name} (status {status:#x})")
    dumped = status is not None and os.WIFSIGNALED(status) and os.WCOREDUMP(status)
    new = sorted(set().union(*map(files_under, watched)) - before)
    holding = []
    for path in new:
        content = read(path)
        holding += [f"{os.path.basename(path)} ({len(content)} bytes) holds {name}"
                    for name, needle in needles if needle in content]
        os.remove(path)
    names = [os.path.basename(path) for path in new]
    print(f"{case.name}: core dumped: {'yes' if dumped else 'no'}; new files: {names or 'none'}; "
          f"primes found: {'; '.join(holding) or 'none'}")
    return dumped, names, holding


def start_xvfb(work):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as displayfd:
        display = displayfd.readline().strip()
    if not display:
        xvfb.kill()
        xvfb.wait()
        return None
    os.environ["DISPLAY"] = ":" + display
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    os.environ["QT_QPA_PLATFORM"] = "xcb"
    return xvfb


def set_sysctl(path, value):
    with open(path, "wb") as f:
        f.write(value)


def run_cases(work):
    keys = os.path.join(work, "keys")
    handler = os.path.join(work, "handler")
    os.mkdir(keys)
    os.mkdir(handler)
    generated = subprocess.run([CLI, "generate", "--bits", "1024"], cwd=keys, capture_output=True)
    if generated.returncode != 0:
        fail(f"generate: {generated.stderr.decode(errors='replace')}")
        return
    needles = primes(read(os.path.join(keys, "private.key")))

    # A process without our precautions that holds the key file's bytes must
    # leave a dump with the primes in it, or the search proves nothing.
    control = Case("control: python3 holding private.key (SIGSEGV)",
                   [sys.executable, "-c", "import sys; key = open('private.key', 'rb').read(); sys.stdin.read()"],
                   signal.SIGSEGV, waiting_on_stdin)
    cases = [Case(f"tarvelin-cli {command} - (SIGQUIT)", [CLI, command, "-"], signal.SIGQUIT, waiting_on_stdin)
             for command in ("sign", "decrypt")]
    xvfb = start_xvfb(work) if shutil.which("Xvfb") and shutil.which("xdotool") else None
    if xvfb:
        cases += [Case(f"tarvelin with the pair loaded ({signal.Signals(sig).name})", [APP], sig, window_shown)
                  for sig in (signal.SIGSEGV, signal.SIGABRT)]
    else:
        fail("Xvfb or xdotool is missing: the window cannot be checked")

    # A core file in the working folder, and a handler that gets the dump on
    # its standard input (as systemd-coredump or apport do), which no
    # RLIMIT_CORE stops. The kernel waits for the handler (core_pipe_limit).
    patterns = [b"core", f"|{shutil.which('dd')} of={handler}/dump.%p".encode()]
    try:
        for pattern in patterns:
            set_sysctl(PATTERN, pattern + b"\n")
            print(f"kernel.core_pattern = {pattern.decode()}")
            dumped, new, holding = kill_and_search(control, keys, needles, [keys, handler])
            if not dumped or not new:
                cannot("a process killed with SIGSEGV leaves no dump here")
            if not holding:
                fail("the control process's dump does not show the primes: the search is broken")
                return
            for case in cases:
                dumped, new, holding = kill_and_search(case, keys, needles, [keys, handler])
                if holding:
                    fail(f"{case.name}: the private key's primes were dumped: {'; '.join(holding)}")
                elif dumped or new:
                    fail(f"{case.name}: left a dump or a file: {new}")
    finally:
        if xvfb:
            xvfb.kill()
            xvfb.wait()


def main():
    if os.geteuid() != 0:
        cannot("setting kernel.core_pattern needs root")
    try:
        old = {path: read(path) for path in (PATTERN, PIPE_LIMIT)}
        for path, value in old.items():
            set_sysctl(path, value)
    except OSError as error:
        cannot(f"kernel.core_pattern cannot be set here ({error.strerror})")

    # ctest ends a test that runs too long with SIGTERM: the settings go back then too.
    def stop(signum, _):
        raise SystemExit(f"stopped by {signal.Signals(signum).name}")
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)
    try:
        set_sysctl(PIPE_LIMIT, b"4\n")
        print(f"was: kernel.core_pattern = {old[PATTERN].decode(errors='replace').strip()}, core_pipe_limit = "
              f"{old[PIPE_LIMIT].decode().strip()}; core_uses_pid = {read(USES_PID).decode().strip()}, "
              f"fs.suid_dumpable = {read('/proc/sys/fs/suid_dumpable').decode().strip()}")
        with tempfile.TemporaryDirectory() as work:
            run_cases(work)
    finally:
        for path, value in old.items():
            set_sysctl(path, value)
    if failures:
        print(f"{len(failures)} failed checks")
        return 1
    print("no dump of a process holding the private key")
    return 0


if __name__ == "__main__":
    sys.exit(main())
