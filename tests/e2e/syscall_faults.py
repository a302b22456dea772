#!/usr/bin/env python3
"""Kills or fails one generation at each of its file system calls, with
strace's fault injection, from each starting state, and checks what is left:
never two halves of different keys, never a changed file after a failure,
no temporary file a later run keeps. Also checks, from the system calls, that
every file that receives a private key was created owner-only, and that the
directory is flushed after the renames and before success is reported; on a
FUSE mount (bindfs) too, where the named temporary files are used.

Usage: syscall_faults.py TARVELIN-CLI [--sanitized]

With --sanitized (a build with AddressSanitizer) the kill and failure sweep is
left to the plain build: the sanitizer's own writes and reads would take the
injected faults, and it is four times slower under ptrace.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

from need import cannot, need

CLI = sys.argv[1]
SANITIZED = "--sanitized" in sys.argv[2:]
# LeakSanitizer cannot run under ptrace; the sanitizer build is traced too.
os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
SYSCALLS = ["openat", "write", "fsync", "fchmod", "linkat", "renameat", "unlinkat", "flock"]
KEY_FILES = ("public.key", "private.key")
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def run(args, cwd, check=False):
    result = subprocess.run(args, cwd=cwd, capture_output=True, timeout=60)
    if check and result.returncode != 0:
        raise RuntimeError(f"{args}: {result.stderr.decode(errors='replace')}")
    return result


def cli(cwd, *args):
    return run([CLI, *args], cwd)


def snapshot(cwd):
    state = {}
    for name in KEY_FILES:
        path = os.path.join(cwd, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                state[name] = (hashlib.sha256(f.read()).hexdigest(), os.stat(path).st_mode & 0o777)
    return state


def set_up(cwd, state):
    for entry in os.listdir(cwd):
        os.remove(os.path.join(cwd, entry))
    if state in ("lone public", "lone private"):
        run([CLI, "generate", "--bits", "512"], cwd, check=True)
        os.remove(os.path.join(cwd, "private.key" if state == "lone public" else "public.key"))
    elif state == "empty private":
        with open(os.path.join(cwd, "public.key"), "wb") as f:
            f.write(b"old")
        open(os.path.join(cwd, "private.key"), "wb").close()


def holds_key(cwd, name):
    path = os.path.join(cwd, name)
    return os.path.isfile(path) and os.path.getsize(path) > 0


def is_pair(cwd):
    return cli(cwd, "info", *KEY_FILES).returncode == 0


def leftovers(cwd):
    return sorted(set(os.listdir(cwd)) - set(KEY_FILES) - {"k"})


def count_calls(cwd, state, syscall):
    set_up(cwd, state)
    log = os.path.join(os.path.dirname(cwd), "count.log")
    run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + syscall, CLI, "generate", "--bits", "512", "--force"],
        cwd, check=True)
    with open(log) as f:
        return sum(1 for line in f if re.search(r"\b" + syscall + r"\(", line))


def sweep(cwd):
    for state in ("none", "lone public", "lone private", "empty private"):
        for syscall in SYSCALLS:
            calls = count_calls(cwd, state, syscall)
            for when in range(1, calls + 1):
                for fault in ("signal=SIGKILL", "error=EIO"):
                    set_up(cwd, state)
                    before = snapshot(cwd)
                    case = f"{state}, {syscall} #{when}, {fault}"
                    result = run(["strace", "-f", "-qq", "-o", "/dev/null",
                                  "-e", f"inject={syscall}:{fault}:when={when}",
                                  CLI, "generate", "--bits", "512", "--force"], cwd)
                    after = snapshot(cwd)
                    both = all(holds_key(cwd, name) for name in KEY_FILES)
                    if result.returncode == 0:
                        if not (both and is_pair(cwd)):
                            fail(f"{case}: success reported without a complete pair")
                    elif after != before:
                        if fault.startswith("error") and not (both and is_pair(cwd)):
                            fail(f"{case}: a failure changed the files: {before} -> {after}")
                        # After a kill one slot may hold its new key while its
                        # partner is still missing or empty; never two keys that
                        # are not one pair.
                        if both and not is_pair(cwd):
                            fail(f"{case}: left two halves of different keys")
                    if fault.startswith("error") and leftovers(cwd):
                        fail(f"{case}: left {leftovers(cwd)}")
                    # A later run cleans up or ignores what a kill left behind.
                    for name in KEY_FILES:
                        if os.path.exists(os.path.join(cwd, name)):
                            os.remove(os.path.join(cwd, name))
                    again = cli(cwd, "generate", "--bits", "512")
                    if again.returncode != 0 or leftovers(cwd):
                        fail(f"{case}: the next run: {again.stderr.decode(errors='replace')} {leftovers(cwd)}")


def trace(cwd, umask="022"):
    """The file system calls of one generation, with descriptors' paths."""
    log = os.path.join(os.path.dirname(cwd), "trace.log")
    for entry in os.listdir(cwd):
        os.remove(os.path.join(cwd, entry))
    run(["sh", "-c", f'umask {umask} && exec strace -f -qq -y -x -s 4 -o "$0" '
                     f'-e trace=openat,write,fsync,linkat,renameat,fchmod "$1" generate --bits 512', log, CLI],
        cwd, check=True)
    with open(log) as f:
        return [line.split(None, 1)[1] for line in f if " " in line]


def check_creation_modes(cwd, where):
    for umask in ("000", "022", "077"):
        created = {}
        wrote_private = wrote_public = False
        for line in trace(cwd, umask):
            m = re.match(r'openat\(.*(O_CREAT|O_TMPFILE).*, (0\d+)\) = (\d+)', line)
            if m:
                created[m.group(3)] = int(m.group(2), 8)
                continue
            m = re.match(r'write\((\d+)<[^>]*>[^,]*, "\\x0([67])', line)
            if m and m.group(1) in created:
                mode = created[m.group(1)]
                if m.group(2) == "7":
                    wrote_private = True
                    if mode != 0o600:
                        fail(f"{where}, umask {umask}: a private key went into a file created {oct(mode)}")
                else:
                    wrote_public = True
                    if mode & 0o022:
                        fail(f"{where}, umask {umask}: a public key file was created writable by others ({oct(mode)})")
        if not (wrote_private and wrote_public):
            fail(f"{where}, umask {umask}: did not see both keys written ({created})")


def check_directory_flush(cwd, where):
    lines = trace(cwd)
    directory = os.path.realpath(cwd)
    last_rename = max((i for i, l in enumerate(lines) if re.match(r"(linkat|renameat)\(.*(public|private)\.key", l)),
                      default=None)
    flushes = [i for i, l in enumerate(lines) if l.startswith(f"fsync(") and re.match(r"fsync\(\d+<" + re.escape(directory) + ">", l)]
    report = next((i for i, l in enumerate(lines) if re.match(r'write\(1<.*"gene', l)), None)
    if last_rename is None or report is None:
        fail(f"{where}: could not find the renames and the report in {lines}")
    elif not any(last_rename < i < report for i in flushes):
        fail(f"{where}: the directory is not flushed between the last rename and the report")


def check_two_views_of_one_file(mount, source):
    """One file under two names that look like different devices: refused."""
    for name in os.listdir(source):
        os.remove(os.path.join(source, name))
    for existing in (True, False):
        if existing:
            open(os.path.join(source, "k"), "wb").close()
        result = run([CLI, "generate", "--bits", "512", "--public", os.path.join(mount, "k"),
                      "--private", os.path.join(source, "k")], "/")
        if result.returncode != 1:
            fail(f"two views of one file (existing: {existing}): exit {result.returncode}")
        left = os.path.join(source, "k")
        if existing and (not os.path.exists(left) or os.path.getsize(left) != 0):
            fail("two views of one file: the empty file was replaced")
        if not existing and os.path.exists(left):
            fail("two views of one file: a key was left behind")
        if leftovers(source) not in ([], ["k"]):
            fail(f"two views of one file: left {leftovers(source)}")
        for name in os.listdir(source):
            os.remove(os.path.join(source, name))


def main():
    need("strace", "bindfs")
    if run(["strace", "-f", "-o", "/dev/null", "true"], "/").returncode != 0:
        cannot("ptrace is not allowed here")
    with tempfile.TemporaryDirectory() as base:
        work = os.path.join(base, "keys")
        os.mkdir(work)
        check_creation_modes(work, "local disk")
        check_directory_flush(work, "local disk")
        if SANITIZED:
            print("note: the kill and failure sweep runs in the plain build")
        else:
            sweep(work)

        mount = os.path.join(base, "fuse")
        os.mkdir(mount)
        source = os.path.join(base, "fuse-source")
        os.mkdir(source)
        if run(["bindfs", source, mount], "/").returncode == 0:
            try:
                check_creation_modes(mount, "FUSE mount")
                check_directory_flush(mount, "FUSE mount")
                check_two_views_of_one_file(mount, source)
            finally:
                run(["fusermount", "-u", mount], "/")
        else:
            print("note: FUSE is not allowed here; checked the local disk only")
    if failures:
        print(f"{len(failures)} failed checks")
        return 1
    print("syscall fault checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
