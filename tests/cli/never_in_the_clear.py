#!/usr/bin/env python3
"""generate --passout and import --passout write no byte of the private key in the clear.

    never_in_the_clear.py TARVELIN_CLI FIXTURES

Each command runs under strace, which records every buffer it (or any child)
hands to write, pwrite64, writev and their kin: files, temporary files, pipes
and terminals alike. No prime of the key, as openssl reads it back from the
encrypted file, may be in any of them, in either byte order or as hex text;
nor, for import, a line of the plain PEM it read. The same check over a plain
generate must find the primes, so that a trace that saw nothing cannot pass.
"""
import os
import re
import subprocess
import sys
import tempfile

QUOTED = re.compile(r'"((?:\\x[0-9a-f]{2})*)"(\.\.\.)?')


def written(cli_args, cwd, env):
    """Every buffer written by the command and its children, in order."""
    trace = os.path.join(cwd, '..', 'trace')
    # The calls that copy between descriptors would move bytes no buffer shows: none may be made.
    done = subprocess.run(['strace', '-f', '-qq', '-e',
                           'trace=write,pwrite64,writev,pwritev,pwritev2,sendfile,copy_file_range,splice,vmsplice',
                           '-s', '65536', '-xx', '-o', trace] + cli_args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    if done.returncode != 0:
        sys.exit(f'{cli_args[1:]} ended with {done.returncode}: {done.stderr!r}')
    buffers = []
    with open(trace, encoding='ascii') as f:
        for line in f:
            if re.search(r'\b(sendfile|copy_file_range|splice|vmsplice)\(', line):
                sys.exit(f'{cli_args[1:]} copied between descriptors: {line[:200]}')
            for match in QUOTED.finditer(line):
                if match.group(2):
                    sys.exit(f'a buffer longer than strace showed: {line[:200]}')
                buffers.append(bytes.fromhex(match.group(1).replace('\\x', '')))
    os.remove(trace)
    return buffers


def primes(key_file, env, passin=True):
    """prime1 and prime2 of the key, as `openssl pkey -text` prints them."""
    args = ['openssl', 'pkey', '-in', key_file, '-noout', '-text'] + (['-passin', 'env:P'] if passin else [])
    text = subprocess.run(args, env=env, capture_output=True, text=True, check=True).stdout
    found = []
    for name in ('prime1', 'prime2'):
        block = re.search(name + r':\n((?:\s+[0-9a-f:]+\n)+)', text).group(1)
        found.append(bytes.fromhex(re.sub(r'[\s:]', '', block)).lstrip(b'\0'))
    return found


def needles(prime):
    """What of a prime would give it away: it whole and 16-byte ends, both byte orders, and its hex."""
    out = []
    for order in (prime, prime[::-1]):
        out += [order, order[:16], order[-16:], order.hex().encode(), order.hex().upper().encode()]
    return out


def leaks(buffers, secrets):
    stream = b''.join(buffers)
    return [s for s in secrets if any(s in b for b in buffers) or s in stream]


def check_pkcs8(key_file, env):
    """PBES2, PBKDF2-HMAC-SHA256 with 600,000 iterations and AES-256-CBC, read by openssl itself."""
    text = subprocess.run(['openssl', 'asn1parse', '-in', key_file], env=env, capture_output=True, text=True,
                          check=True).stdout
    for part in (':PBES2', ':PBKDF2', 'INTEGER           :0927C0', ':hmacWithSHA256', ':aes-256-cbc'):
        if part not in text:
            sys.exit(f'{key_file}: no {part} in\n{text}')


def public_modulus(public_file, cwd):
    return subprocess.run(['openssl', 'rsa', '-pubin', '-inform', 'MSBLOB', '-in', public_file, '-modulus',
                           '-noout'], cwd=cwd, capture_output=True, text=True, check=True).stdout


def private_modulus(private_file, cwd, env):
    return subprocess.run(['openssl', 'rsa', '-passin', 'env:P', '-in', private_file, '-modulus', '-noout'],
                          cwd=cwd, env=env, capture_output=True, text=True, check=True).stdout


def main():
    cli, fixtures = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    env = dict(os.environ, P='correct horse battery')
    failures = []
    with tempfile.TemporaryDirectory(prefix='tarvelin-clear-') as top:
        def fresh(name):
            path = os.path.join(top, name)
            os.mkdir(path)
            return path

        # The control: a plain generate writes its primes, and the trace sees them.
        plain = fresh('plain')
        buffers = written([cli, 'generate', '--quiet'], plain, env)
        subprocess.run(['openssl', 'rsa', '-inform', 'MSBLOB', '-in', 'private.key', '-out', 'key.pem'],
                       cwd=plain, capture_output=True, check=True)
        secrets = [n for p in primes(os.path.join(plain, 'key.pem'), env, passin=False) for n in needles(p)]
        if not leaks(buffers, secrets):
            failures.append('the trace of a plain generate holds no prime: the check could not see a leak')

        cases = [('generate --passout env:P', [cli, 'generate', '--quiet', '--passout', 'env:P'], None),
                 ('import --passout env:P of a plain PEM',
                  [cli, 'import', '--quiet', '--passout', 'env:P', os.path.join(fixtures, 'formats', 'key-pkcs8.pem')],
                  os.path.join(fixtures, 'formats', 'key-pkcs8.pem'))]
        for number, (name, args, plain_input) in enumerate(cases):
            cwd = fresh(f'case{number}')
            buffers = written(args, cwd, env)
            private = os.path.join(cwd, 'private.key')
            with open(private, 'rb') as f:
                encrypted = f.read()
            if not encrypted.startswith(b'-----BEGIN ENCRYPTED PRIVATE KEY-----\n'):
                failures.append(f'{name}: private.key is not an encrypted PKCS#8 key: {encrypted[:40]!r}')
                continue
            if not any(encrypted in b for b in buffers):
                failures.append(f'{name}: the trace does not hold the encrypted key written')
            check_pkcs8(private, env)
            if private_modulus(private, cwd, env) != public_modulus('public.key', cwd):
                failures.append(f'{name}: public.key is not the public key of private.key')
            if sorted(os.listdir(cwd)) != ['private.key', 'public.key']:
                failures.append(f'{name}: files left beside the pair: {sorted(os.listdir(cwd))}')
            secrets = [n for p in primes(private, env) for n in needles(p)]
            if plain_input:
                with open(plain_input, 'rb') as f:
                    secrets += [line for line in f.read().splitlines() if len(line) >= 16 and b'-----' not in line]
            for leak in leaks(buffers, secrets):
                failures.append(f'{name}: a written buffer holds {leak[:24].hex()}...')
            print(f'ok   {name}: {len(buffers)} buffers written, {len(secrets)} secret patterns absent'
                  if not failures else f'FAIL {name}')
    for failure in failures:
        print('FAIL', failure)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
