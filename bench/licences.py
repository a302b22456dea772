#!/usr/bin/env python3
"""Licences per second: `tarvelin-cli sign --licence` over many files in one run,
against a shell loop of `openssl dgst -sha256 -sign` and against `openssl speed
rsa2048`'s signs per second (the limit of one core).

    licences.py TARVELIN_CLI [--files N] [--loop-files M]

Every signer uses the same 2048-bit key, kept encrypted (PKCS#8, PBKDF2-HMAC-SHA256,
600,000 iterations), in a temporary folder beside the others ($TMPDIR). Each
one-run measurement is taken twice, interleaved, and its A/A spread printed;
the per-file loops run over the first M files (100 by default: each file costs
a key derivation, and 1,000 would take minutes) and are given per licence.
It only reports; it never fails on a slow machine.
"""
import argparse
import os
import re
import subprocess
import tempfile
import time


def timed(command, env, cwd):
    start = time.perf_counter()
    subprocess.run(command, env=env, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def spread(a, b):
    return abs(a - b) / min(a, b) * 100


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--loop-files", type=int, default=100)
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    env = dict(os.environ, P="correct horse battery staple")
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([cli, "generate", "--bits", "2048"], cwd=work, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run([cli, "export", "--key", "private", "--passout", "env:P", "-o", "key.p8"], cwd=work,
                       env=env, check=True)
        os.remove(os.path.join(work, "private.key"))
        names = []
        for i in range(args.files):
            name = f"customer-{i:04d}.txt"
            with open(os.path.join(work, name), "w") as f:
                f.write(f"Licensee: Customer {i}\nProduct: Tarvelin Pro\nSeats: {1 + i % 50}\n"
                        f"Expires: 2027-12-31\n")
            names.append(name)
        loop = names[:args.loop_files]
        sign = [cli, "sign", "--private", "key.p8", "--passin", "env:P"]
        # One run, each measured twice, interleaved: A, B, A', B'.
        one_run = {
            "tarvelin-cli sign --licence, one run": sign + ["--licence"] + names,
            "tarvelin-cli sign (raw .sig), one run": sign + names,
        }
        times = {name: [] for name in one_run}
        for _ in range(2):
            for name, command in one_run.items():
                times[name].append(timed(command, env, work))
        shell_loop = 'for f in "$@"; do {}; done'
        loops = {
            "shell loop of tarvelin-cli sign --licence":
                shell_loop.format(f'"{cli}" sign --licence --private key.p8 --passin env:P -o "$f.lic" "$f"'),
            "shell loop of openssl dgst -sha256 -sign":
                shell_loop.format('openssl dgst -sha256 -sign key.p8 -passin env:P -out "$f.sig" "$f"'),
        }
        loop_times = {}
        for name, script in loops.items():
            loop_times[name] = [timed(["bash", "-c", script, "loop"] + loop, env, work) for _ in range(2)]
        speed = subprocess.run(["openssl", "speed", "-seconds", "3", "rsa2048"], capture_output=True, text=True,
                               check=True).stdout
        match = re.search(r"^rsa\s+2048 bits\s+\S+\s+\S+\s+([\d.]+)", speed, re.M)
        limit = float(match.group(1)) if match else float("nan")
    print(f"Licences per second, 2048-bit key kept encrypted, {args.files} files "
          f"(loops over {len(loop)}), twice each:")
    print(f"| {'signer':<45} | {'licences/s':>10} | {'A/A spread':>10} |")
    print(f"|{'-' * 47}|{'-' * 12}|{'-' * 12}|")
    for name, (a, b) in times.items():
        print(f"| {name:<45} | {args.files / min(a, b):>10.0f} | {spread(a, b):>9.0f}% |")
    for name, (a, b) in loop_times.items():
        print(f"| {name:<45} | {len(loop) / min(a, b):>10.1f} | {spread(a, b):>9.0f}% |")
    print(f"| {'openssl speed -seconds 3 rsa2048 (the limit)':<45} | {limit:>10.0f} | {'':>10} |")


if __name__ == "__main__":
    main()
