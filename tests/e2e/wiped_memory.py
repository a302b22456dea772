#!/usr/bin/env python3
"""Looks through the whole memory of tarvelin-cli for what it held of a private
key, once the key is no longer used: sign, decrypt (to a file), import (of PEM,
a JWK and a .p12), sign with a JWK and with an encrypted key, export as XML and
encrypted, and public-from-private of a JWK are stopped under gdb at exit_group, after everything was released, and their
memory is written with gcore and searched for the primes (both byte orders),
every 24-byte piece of p, q, d, dp, dq and qi (raw, base64, base64url), the
passphrase, the decrypted plaintext and a line of the imported PEM. The same search in a gcore
taken while the key is still in use (at the fsync of the output) must find the
primes, or the search proves nothing.

Usage: wiped_memory.py TARVELIN-CLI

Needs gdb and openssl. gdb starts the program itself, which still lets it in
after the program has made itself non-dumpable.
"""
import os
import subprocess
import sys
import tempfile

from private_key_bytes import pieces, primes
from need import need

CLI = sys.argv[1]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def read(path):
    with open(path, "rb") as f:
        return f.read()



def dumps_of(name, args, cwd):
    """Runs `args` under gdb; the gcore files at its first fsync (key in use)
    and at exit_group (all released), or None."""
    alive, released = os.path.join(cwd, "alive.core"), os.path.join(cwd, "released.core")
    script = os.path.join(cwd, "gdb-script")
    with open(script, "w") as f:
        f.write("set pagination off\nset confirm off\ncatch syscall fsync\nrun\n"
                f"gcore {alive}\ndelete\ncatch syscall exit_group\ncontinue\ngcore {released}\nkill\n")
    result = subprocess.run(["gdb", "-batch", "-nx", "-x", script, "--args", CLI, *args], cwd=cwd,
                            capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    os.remove(script)
    if not (os.path.exists(alive) and os.path.exists(released)):
        fail(f"{name}: gdb wrote no dumps: {result.stdout.decode(errors='replace')[-500:]}"
             f"{result.stderr.decode(errors='replace')[-500:]}")
        return None
    dumps = read(alive), read(released)
    os.remove(alive)
    os.remove(released)
    return dumps


def check(name, args, cwd, needles):
    dumps = dumps_of(name, args, cwd)
    if dumps is None:
        return
    alive, released = dumps
    in_use = sorted({what for what, needle in needles if needle in alive})
    left = sorted({what for what, needle in needles if needle in released})
    print(f"{name}: while in use: {', '.join(in_use) or 'none'}; after release: {', '.join(left) or 'none'}")
    if not any(what.startswith("prime") or what.startswith("p ") for what in in_use):
        fail(f"{name}: the primes are not even in the memory of the key in use: the search is broken")
    if left:
        fail(f"{name}: still in memory after release: {', '.join(left)}")


def main():
    need("gdb", "openssl")
    with tempfile.TemporaryDirectory() as work:
        def cli(*args, data=None):
            return subprocess.run([CLI, *args], cwd=work, input=data, capture_output=True, check=True).stdout

        cli("generate", "--bits", "1024")
        needles = primes(read(os.path.join(work, "private.key"))) + pieces(read(os.path.join(work, "private.key")))
        with open(os.path.join(work, "data"), "wb") as f:
            f.write(b"signed text")
        check("sign --out", ["sign", "--out", "signature", "data"], work, needles)

        plaintext = b"only for the private key's owner: 7f3a9c1e"
        with open(os.path.join(work, "cipher"), "wb") as f:
            f.write(cli("encrypt", "-", data=plaintext))
        check("decrypt --out", ["decrypt", "--out", "plain", "cipher"], work, needles + [("plaintext", plaintext)])
        if read(os.path.join(work, "plain")) != plaintext:
            fail("decrypt --out: the plaintext written is not the one encrypted")

        imported = os.path.join(work, "imported")
        os.mkdir(imported)
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
                        os.path.join(work, "key.pem")], check=True, capture_output=True)
        pem_line = read(os.path.join(work, "key.pem")).splitlines()[5]
        # The pair import writes comes first, to know its primes.
        subprocess.run([CLI, "import", "../key.pem"], cwd=imported, check=True, capture_output=True)
        imported_blob = read(os.path.join(imported, "private.key"))
        import_needles = primes(imported_blob) + pieces(imported_blob) + [("a PEM line", pem_line)]
        for name in ("public.key", "private.key"):
            os.remove(os.path.join(imported, name))
        check("import", ["import", "../key.pem"], imported, import_needles)

        # The same key as a JWK: its text and numbers pass through readers of our own.
        cli("export", "--key", "private", "--format", "jwk", "--private", "imported/private.key", "-o", "key.jwk")
        for name in ("public.key", "private.key"):
            os.remove(os.path.join(imported, name))
        check("import of a JWK", ["import", "../key.jwk"], imported, import_needles)
        check("sign --private key.jwk", ["sign", "--private", "key.jwk", "--out", "jwk.sig", "data"], work,
              import_needles)
        check("public-from-private of a JWK", ["public-from-private", "--private", "key.jwk", "--public", "jwk.pub"],
              work, import_needles)
        check("export --format xml", ["export", "--key", "private", "--format", "xml", "--out", "key.xml"], work,
              needles)

        # A passphrase, from a file (one in the environment stays there), and
        # what it encrypts or opens.
        passphrase = b"wiped 5e0d71c2 passphrase"
        with open(os.path.join(work, "pass"), "wb") as f:
            f.write(passphrase + b"\n")
        with_passphrase = [("the passphrase", passphrase)]
        check("export --passout", ["export", "--key", "private", "--passout", "file:pass", "--out", "encrypted.pem"],
              work, needles + with_passphrase)
        check("sign --passin", ["sign", "--private", "encrypted.pem", "--passin", "file:pass", "--out", "enc.sig",
                                "data"], work, needles + with_passphrase)
        subprocess.run(["openssl", "req", "-x509", "-new", "-key", "key.pem", "-subj", "/CN=wiped", "-days", "1",
                        "-out", "cert.pem"], cwd=work, check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-passout",
                        "file:pass", "-out", "store.p12"], cwd=work, check=True, capture_output=True)
        for name in ("public.key", "private.key"):
            os.remove(os.path.join(imported, name))
        check("import of a .p12", ["import", "--passin", "file:../pass", "../store.p12"], imported,
              import_needles + with_passphrase)
    if failures:
        print(f"{len(failures)} failed checks")
        return 1
    print("nothing of the private key left in memory after release")
    return 0


if __name__ == "__main__":
    sys.exit(main())
