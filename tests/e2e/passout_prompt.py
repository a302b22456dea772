#!/usr/bin/env python3
"""export --passout's prompt on a real terminal (a pty of its own): the
passphrase is asked twice without echo; the same twice encrypts the key (and
openssl opens it with that passphrase), two different ones or an empty one
write nothing, and Ctrl-C at the second prompt ends the command by SIGINT with
nothing written. After each the terminal echoes again. generate --passout
asks by the same prompt: its private key file opens with what was typed.

Usage: passout_prompt.py TARVELIN-CLI FIXTURES"""

import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

cli = os.path.abspath(sys.argv[1])
fixtures = os.path.abspath(sys.argv[2])
if shutil.which("openssl") is None:
    print("SKIP: openssl is not installed")
    sys.exit(77)
FIRST = b"Passphrase to encrypt the private key: "
SECOND = b"The same passphrase again: "
failures = []


def read_until(fd, wanted, limit=30.0):
    """What the terminal shows, up to and with `wanted`; all there is if the program ends first."""
    seen = b""
    end = time.monotonic() + limit
    while wanted not in seen:
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            raise TimeoutError(f"no {wanted!r} within {limit} s; the terminal showed {seen!r}")
        try:
            piece = os.read(fd, 4096)
        except OSError:  # EIO: the program has ended
            break
        if not piece:
            break
        seen += piece
    return seen


def run(name, first, second, want_status, want_signal, want_text, opens_with=None, generate=False):
    # export writes key.p8 from the fixture's private.key; generate writes private.key itself.
    made = "private.key" if generate else "key.p8"
    command = ["generate", "-b", "1024", "--passout"] if generate else [
        "export", "--key", "private", "--passout", "-o", "key.p8"]
    with tempfile.TemporaryDirectory() as work:
        if not generate:
            shutil.copy(f"{fixtures}/pair1024/private.key", work)
            os.chmod(f"{work}/private.key", 0o600)
        pid, fd = pty.fork()
        if pid == 0:
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            os.chdir(work)
            os.execv(cli, [cli] + command)
        shown = b""
        echo_during = None
        try:
            shown += read_until(fd, FIRST)
            echo_during = bool(termios.tcgetattr(fd)[3] & termios.ECHO)
            os.write(fd, first)
            shown += read_until(fd, SECOND)
            os.write(fd, second)
            shown += read_until(fd, b"\0")
        except (TimeoutError, OSError) as error:
            failures.append(f"{name}: {error}")
            os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
        echo = bool(termios.tcgetattr(fd)[3] & termios.ECHO) if os.isatty(fd) else None
        os.close(fd)
        written = os.path.exists(f"{work}/{made}")
        verdict = []
        if written and opens_with is not None:
            mode = os.stat(f"{work}/{made}").st_mode & 0o777
            if mode != 0o600:
                verdict.append(f"wrote the key with mode {mode:04o}")
            theirs = subprocess.run(["openssl", "pkey", "-in", f"{work}/{made}", "-passin", "pass:" + opens_with,
                                     "-pubout"], capture_output=True)
            ours = subprocess.run(["openssl", "pkey", "-inform", "MSBLOB"]
                                  + (["-pubin", "-in", f"{work}/public.key"] if generate
                                     else ["-in", f"{work}/private.key"]) + ["-pubout"], capture_output=True)
            if theirs.returncode != 0 or theirs.stdout != ours.stdout:
                verdict.append("openssl does not open it with the passphrase typed")
    got_signal = os.WTERMSIG(status) if os.WIFSIGNALED(status) else None
    got_status = os.WEXITSTATUS(status) if os.WIFEXITED(status) else None
    text = shown.decode("utf-8", "replace").replace("\r", "")
    if (got_status, got_signal) != (want_status, want_signal):
        verdict.append(f"ended with status {got_status}, signal {got_signal}")
    if written != (opens_with is not None):
        verdict.append(f"wrote {made}" if written else f"wrote no {made}")
    if want_text not in text:
        verdict.append(f"did not say {want_text!r}")
    if b"horse" in shown:
        verdict.append("echoed the passphrase")
    if echo_during:
        verdict.append("asked with the echo on")
    if echo is False:
        verdict.append("left the echo off")
    ending = f"signal {signal.Signals(got_signal).name}" if got_signal else f"exit {got_status}"
    print(f"{name:<28} {ending:<15} {'ok' if not verdict else 'WRONG: ' + '; '.join(verdict)}")
    print("    terminal: " + " | ".join(line for line in text.split("\n") if line.strip()))
    if verdict:
        failures.append(name + ": " + "; ".join(verdict))


print(f"{'case':<28} {'ended by':<15} verdict")
run("the same twice", b"correct horse\n", b"correct horse\n", 0, None, SECOND.decode(), "correct horse")
run("two different", b"correct horse\n", b"correct horsf\n", 1, None,
    "tarvelin-cli: cannot encrypt the private key: the two passphrases typed are not the same")
run("empty twice", b"\n", b"\n", 1, None,
    "tarvelin-cli: cannot encrypt the private key: an empty passphrase would leave the private key unprotected")
run("Ctrl-C at the second", b"correct horse\n", b"cor\x03", None, signal.SIGINT,
    "tarvelin-cli: interrupted; nothing was written")
run("generate: the same twice", b"correct horse\n", b"correct horse\n", 0, None,
    "generated a 1024-bit key pair: public.key, private.key (private key encrypted)", "correct horse", generate=True)
run("generate: two different", b"correct horse\n", b"correct horsf\n", 1, None,
    "tarvelin-cli: cannot encrypt the private key: the two passphrases typed are not the same", generate=True)

if failures:
    print("FAIL: " + "; ".join(failures), file=sys.stderr)
    sys.exit(1)
print("every prompt ended as it should, with the echo back on")
