#!/usr/bin/env python3
"""import's passphrase prompt on a real terminal (a pty of its own): a typed
passphrase imports; Ctrl-C, Ctrl-\\ and SIGTERM at the prompt end the command
by that signal with nothing written, also for a key whose passphrase is empty;
Ctrl-Z stops it, and once continued it asks again and takes what is typed;
the end of input is no passphrase. Where no shell could ever continue it (a
process group that is orphaned, as under ssh -t or docker exec), Ctrl-Z is
dropped and the prompt goes on. After each, the terminal echoes again, and
what was typed never appeared on it.

Usage: passphrase_prompt.py TARVELIN-CLI"""

import os
import pty
import resource
import shutil
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

cli = os.path.abspath(sys.argv[1])
if shutil.which("openssl") is None:
    print("SKIP: openssl is not installed")
    sys.exit(77)
PROMPT = b".pem: "  # the end of "Passphrase for PATH/key.pem: "
failures = []


def stopped(pid):
    """Whether `pid` is stopped, leaving that to be waited for."""
    return os.waitid(os.P_PID, pid, os.WSTOPPED | os.WNOHANG | os.WNOWAIT) is not None


def read_until(fd, wanted, limit=30.0, pid=None):
    """What the terminal shows, up to and with `wanted`; all there is if the program ends first.
    With `pid`, a stop of that process ends the wait at once."""
    seen = b""
    end = time.monotonic() + limit
    while wanted not in seen:
        ready, _, _ = select.select([fd], [], [], min(0.1, max(0.0, end - time.monotonic())))
        if not ready and pid is not None and stopped(pid):
            raise TimeoutError(f"stopped before {wanted!r}; the terminal showed {seen!r}")
        if not ready and time.monotonic() < end:
            continue
        if not ready:
            raise TimeoutError(f"no {wanted!r} within {limit} s; the terminal showed {seen!r}")
        try:
            piece = os.read(fd, 4096)
        except OSError:  # EIO: the program has ended and closed the terminal
            break
        if not piece:
            break
        seen += piece
    return seen


def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def as_a_job(argv):
    """Runs `argv` as a shell runs a job: in a process group of its own in the
    foreground, beside this session leader, so that the group is not orphaned
    and Ctrl-Z stops it. A stop of the job stops this process too, for the test
    to see; continued, it continues the job. Ends as the job ended."""
    job = os.fork()
    if job == 0:
        os.setpgid(0, 0)
        os.execv(argv[0], argv)
    os.setpgid(job, job)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, job)
    while True:
        _, status = os.waitpid(job, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            break
        os.kill(os.getpid(), signal.SIGSTOP)
        os.kill(job, signal.SIGCONT)
    if os.WIFSIGNALED(status):
        signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
        os.kill(os.getpid(), os.WTERMSIG(status))
    os._exit(os.WEXITSTATUS(status))


def run(name, key, actions, want_status, want_signal, want_files, want_text=None, job=False):
    """Starts import on a terminal of its own and plays `actions` in turn; "prompt" waits for the prompt.
    With `job`, import runs as a shell's job; otherwise its process group is orphaned, as under ssh -t."""
    with tempfile.TemporaryDirectory() as work:
        pid, fd = pty.fork()
        if pid == 0:
            # Ctrl-\\ would leave a core where nothing must be left.
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            os.chdir(work)
            argv = [cli, "import", "--public", "k.pub", "--private", "k.prv", key]
            if job:
                as_a_job(argv)
            os.execv(cli, argv)
        shown = b""
        stopped_echo = None
        try:
            for action in actions:
                if action == "prompt":
                    shown += read_until(fd, PROMPT, pid=pid)
                elif action == "stop":
                    os.write(fd, b"\x1a")
                    _, status = os.waitpid(pid, os.WUNTRACED)
                    if not os.WIFSTOPPED(status):
                        failures.append(f"{name}: Ctrl-Z did not stop it (status {status})")
                        break
                    stopped_echo = echo_on(fd)
                    # Stopped with the echo on: what is typed now shows, as at a shell.
                    os.kill(pid, signal.SIGCONT)
                elif action == "term":
                    os.kill(pid, signal.SIGTERM)
                else:
                    os.write(fd, action)
            shown += read_until(fd, b"\0", limit=30.0)
        except (TimeoutError, OSError) as error:
            failures.append(f"{name}: {error}")
            os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
        echo = echo_on(fd) if os.isatty(fd) else None
        os.close(fd)
        files = sorted(f for f in os.listdir(work))
    got_signal = os.WTERMSIG(status) if os.WIFSIGNALED(status) else None
    got_status = os.WEXITSTATUS(status) if os.WIFEXITED(status) else None
    text = shown.decode("utf-8", "replace").replace("\r", "")
    verdict = []
    if (got_status, got_signal) != (want_status, want_signal):
        verdict.append(f"ended with status {got_status}, signal {got_signal}")
    if files != want_files:
        verdict.append(f"left {files}")
    if want_text is not None and want_text not in text:
        verdict.append(f"did not say {want_text!r}")
    if b"secret" in shown:
        verdict.append("echoed the passphrase")
    if stopped_echo is False:
        verdict.append("left the echo off while stopped")
    if echo is False:
        verdict.append("left the echo off")
    ending = f"signal {signal.Signals(got_signal).name}" if got_signal else f"exit {got_status}"
    print(f"{name:<34} {ending:<15} files {' '.join(files) or '-':<12} {'ok' if not verdict else 'WRONG: ' + '; '.join(verdict)}")
    print("    terminal: " + " | ".join(line for line in text.split("\n") if line.strip()))
    if verdict:
        failures.append(name + ": " + "; ".join(verdict))


with tempfile.TemporaryDirectory() as keys:
    for stem, passphrase in (("key", "secret"), ("empty", "")):
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                        "-aes-128-cbc", "-pass", "pass:" + passphrase, "-out", f"{keys}/{stem}.pem"],
                       check=True, stderr=subprocess.DEVNULL)
    key = f"{keys}/key.pem"
    empty = f"{keys}/empty.pem"
    interrupted = "tarvelin-cli: interrupted; nothing was written"
    pair = ["k.prv", "k.pub"]
    print(f"{'case':<34} {'ended by':<15} {'files':<18} verdict")
    run("typed passphrase", key, ["prompt", b"secret\n"], 0, None, pair, "imported a 1024-bit key pair")
    run("Ctrl-C", key, ["prompt", b"sec\x03"], None, signal.SIGINT, [], interrupted)
    run("Ctrl-\\", key, ["prompt", b"\x1c"], None, signal.SIGQUIT, [], interrupted)
    run("SIGTERM", key, ["prompt", "term"], None, signal.SIGTERM, [], interrupted)
    run("Ctrl-Z, continued, typed", key, ["prompt", b"sec", "stop", "prompt", b"secret\n"], 0, None, pair, "imported",
        job=True)
    # No shell to continue it: the suspend is dropped, and the prompt asks again.
    run("Ctrl-Z, orphaned group, typed", key, ["prompt", b"sec\x1a", "prompt", b"secret\n"], 0, None, pair, "imported")
    run("Ctrl-D (end of input)", key, ["prompt", b"\x04"], 1, None, [], "no passphrase was typed")
    run("Ctrl-C, key with empty passphrase", empty, ["prompt", b"\x03"], None, signal.SIGINT, [], interrupted)
    run("Enter, key with empty passphrase", empty, ["prompt", b"\n"], 0, None, pair, "imported")

if failures:
    print("FAIL: " + "; ".join(failures), file=sys.stderr)
    sys.exit(1)
print("every prompt ended as it should, with the echo back on")
