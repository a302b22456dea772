#!/usr/bin/env python3
"""Runs the tarvelin-cli scenarios of one file, each in a fresh empty directory.

    run_scenarios.py [--windows EMULATOR] TARVELIN_CLI FIXTURES SCENARIO_FILE

With --windows, TARVELIN_CLI is tarvelin-cli.exe, run through EMULATOR (wine),
and the scenarios marked "windows-skip" are skipped and counted. So are the
"file NAME mode" checks, of POSIX permission bits, which Windows files do not
have (the file-layer tests under Wine check their access rules instead).
A scenario starts with "== its name". Lines before its "run" line make the
directory; lines after it say what must come out. '#' starts a comment line.
A WORD is written bare, in '...' (as it is) or in "..." (with \\\\ \\" \\t \\n \\e
and \\xNN for any byte).

  put NAME BYTES           a file holding BYTES: a WORD, hex HEX (spaces allowed)
                           or fixture PATH (a copy of tests/fixtures/PATH)
  mkdir NAME / mkfifo NAME / symlink NAME TARGET / chmod MODE NAME
  before WORD...           tarvelin-cli WORD..., which must succeed
  stdin BYTES              standard input (otherwise /dev/null)
  run WORD...              tarvelin-cli WORD..., in a session of its own
  windows-skip REASON      this scenario cannot apply on Windows, because REASON

  status N                 the exit status (otherwise 0)
  out TEXT / err TEXT      the next line of standard output / error exactly
  out~ RE / err~ RE        the next line matches RE (a Python regular expression)
  out-has RE / out-lacks RE / out-each RE (and err-...)
                           some line / no line / every line matches RE somewhere
                           (with ^ and $ for the whole line)
  unchanged                nothing in the directory made, changed or removed
  file NAME size N / mode 0600 / fixture PATH / hex~ RE / link TARGET

A stream with no out/err line must be empty, unless it has -has, -lacks or -each lines.
"""
import os
import re
import stat
import subprocess
import sys
import tempfile

ESCAPES = {'\\': b'\\', '"': b'"', 't': b'\t', 'n': b'\n', 'e': b'\x1b'}


def first_word(text):
    """The first word of `text` as bytes (names and arguments need not be UTF-8), and the rest."""
    text = text.lstrip(' ')
    if text.startswith("'"):
        end = text.index("'", 1)
        return text[1:end].encode(), text[end + 1:].lstrip(' ')
    if not text.startswith('"'):
        word, _, rest = text.partition(' ')
        return word.encode(), rest.lstrip(' ')
    word, i = b'', 1
    while text[i] != '"':
        if text[i] != '\\':
            word, i = word + text[i].encode(), i + 1
        elif text[i + 1] == 'x':
            word, i = word + bytes([int(text[i + 2:i + 4], 16)]), i + 4
        else:
            word, i = word + ESCAPES[text[i + 1]], i + 2
    return word, text[i + 1:].lstrip(' ')


def words(text):
    out = []
    while text.strip(' '):
        word, text = first_word(text)
        out.append(word)
    return out


SETUP = {'put', 'mkdir', 'mkfifo', 'symlink', 'chmod', 'before', 'stdin', 'windows-skip'}
EXPECT = {'status', 'unchanged', 'file'} | {
    stream + suffix for stream in ('out', 'err') for suffix in ('', '~', '-has', '-lacks', '-each')}


def parse(path):
    """The scenarios of the file; a line the driver would not understand stops it."""
    scenarios = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line.strip() or line.startswith('#'):
                continue
            if line.startswith('== '):
                scenarios.append({'name': line[3:], 'setup': [], 'run': None, 'expect': [], 'windows-skip': None})
                continue
            keyword, _, rest = line.partition(' ')
            if not scenarios:
                sys.exit(f'{path}:{number}: a line before the first "== name"')
            scenario = scenarios[-1]
            part = 'setup' if scenario['run'] is None else 'expect'
            if keyword == 'run' and part == 'setup':
                scenario['run'] = words(rest)
            elif keyword == 'windows-skip' and part == 'setup':
                if not rest.strip():
                    sys.exit(f'{path}:{number}: windows-skip without a reason')
                scenario['windows-skip'] = rest.strip()
            elif keyword in (SETUP if part == 'setup' else EXPECT):
                scenario[part].append((number, keyword, rest))
            else:
                sys.exit(f'{path}:{number}: no {"setup step" if part == "setup" else "expectation"} {keyword}')
    for scenario in scenarios:
        if scenario['run'] is None:
            sys.exit(f'{path}: "{scenario["name"]}" runs nothing')
    return scenarios


def content(source, fixtures):
    """The bytes a put or stdin line gives."""
    how, _, value = source.partition(' ')
    if how == 'fixture':
        with open(os.path.join(fixtures, value), 'rb') as f:
            return f.read()
    return bytes.fromhex(value) if how == 'hex' else first_word(source)[0]


def snapshot(top):
    """Every entry under `top`: its kind, mode, and content or target."""
    entries = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                what = os.readlink(path)
            elif stat.S_ISREG(st.st_mode):
                with open(path, 'rb') as f:
                    what = f.read()
            else:
                what = None
            entries[os.path.relpath(path, top)] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), what)
    return entries


def lines(data):
    # A byte that is not UTF-8 stays apart from a backslash written out.
    text = data.decode('utf-8', 'surrogateescape')
    return text.split('\n')[:-1] if text.endswith('\n') else text.split('\n') if text else []


def check_stream(name, got, expect, failures):
    shown = lines(got)
    exact = [(k, v) for k, v in expect if k in (name, name + '~')]
    for kind, pattern in expect:
        # An exact line is no pattern: it may hold what a pattern cannot ('+' first).
        if kind in (name, name + '~'):
            continue
        found = [re.search(pattern, line) is not None for line in shown]
        if kind == name + '-has' and not any(found):
            failures.append(f'no line of {name} matches {pattern!r}')
        if kind == name + '-lacks' and any(found):
            failures.append(f'a line of {name} matches {pattern!r}')
        if kind == name + '-each':
            failures += [f'{name} line {line!r} does not match {pattern!r}' for line, ok in zip(shown, found) if not ok]
    if exact or not expect:
        matches = len(exact) == len(shown) and all(
            line == value if kind == name else re.fullmatch(value, line) for (kind, value), line in zip(exact, shown))
        if not matches:
            wanted = ''.join(f'\n    {kind} {value}' for kind, value in exact) or ' nothing'
            was = ''.join(f'\n    {line!r}' for line in shown) or ' nothing'
            failures.append(f'{name} was{was}\n  wanted{wanted}')


def check_file(path, what, value, fixtures):
    if not os.path.lexists(path):
        return 'does not exist'
    if what == 'link':
        return None if os.path.islink(path) and os.readlink(path) == value.encode() else f'is not a link to {value}'
    if what == 'mode':
        return None if stat.S_IMODE(os.stat(path).st_mode) == int(value, 8) else f'has mode {stat.S_IMODE(os.stat(path).st_mode):04o}'
    with open(path, 'rb') as f:
        content = f.read()
    if what == 'size':
        return None if len(content) == int(value) else f'holds {len(content)} bytes'
    if what == 'fixture':
        with open(os.path.join(fixtures, value), 'rb') as f:
            return None if content == f.read() else f'differs from the fixture {value}'
    if what == 'hex~':
        return None if re.fullmatch(value, content.hex()) else f'holds {content.hex()}'
    raise ValueError(f'no file property {what}')


def run_scenario(cli, fixtures, scenario, windows=False):
    """The failures of one scenario and the mode checks not made; `cli` runs tarvelin-cli, as a list."""
    failures = []
    modes_unchecked = 0
    with tempfile.TemporaryDirectory(prefix='tarvelin-scenario-') as top:
        # Setup and checks below get names as bytes: chdir makes them relative.
        os.chdir(top)
        stdin = None
        for number, keyword, rest in scenario['setup']:
            args = words(rest)
            if keyword == 'put':
                name, source = first_word(rest)
                with open(name, 'wb') as f:
                    f.write(content(source, fixtures))
            elif keyword == 'mkdir':
                os.makedirs(args[0])
            elif keyword == 'mkfifo':
                os.mkfifo(args[0], 0o600)
            elif keyword == 'symlink':
                os.symlink(args[1], args[0])
            elif keyword == 'chmod':
                os.chmod(args[1], int(args[0], 8))
            elif keyword == 'stdin':
                stdin = content(rest, fixtures)
            elif keyword == 'windows-skip':
                pass
            elif keyword == 'before':
                done = subprocess.run(cli + args, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                                      start_new_session=True)
                if done.returncode != 0:
                    return [f'line {number}: {rest} ended with {done.returncode}: {done.stderr!r}'], modes_unchecked
        before = snapshot(top)
        done = subprocess.run(cli + scenario['run'], input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL,
                              capture_output=True, timeout=120, start_new_session=True)
        status = 0
        streams = {'out': [], 'err': []}
        for number, keyword, rest in scenario['expect']:
            stream = keyword.split('~')[0].split('-')[0]
            if stream in streams:
                streams[stream].append((keyword, rest))
            elif keyword == 'status':
                status = int(rest)
            elif keyword == 'unchanged':
                after = snapshot(top)
                if after != before:
                    changed = sorted(n for n in set(before) | set(after) if before.get(n) != after.get(n))
                    failures.append(f'changed: {changed}')
            elif keyword == 'file':
                name, property = first_word(rest)
                what, _, value = property.partition(' ')
                if windows and what == 'mode':
                    modes_unchecked += 1
                    continue
                problem = check_file(name, what, value, fixtures)
                if problem:
                    failures.append(f'{rest}: {name.decode(errors="backslashreplace")} {problem}')
        if done.returncode != status:
            failures.append(f'status {done.returncode}, wanted {status}')
        check_stream('out', done.stdout, streams['out'], failures)
        check_stream('err', done.stderr, streams['err'], failures)
        os.chdir('/')
    return failures, modes_unchecked


def main():
    arguments = sys.argv[1:]
    windows = arguments[:1] == ['--windows']
    cli = [arguments[1]] if windows else []
    if windows:
        arguments = arguments[2:]
    cli, fixtures, path = cli + [os.path.abspath(arguments[0])], os.path.abspath(arguments[1]), arguments[2]
    # Files the setup makes get the modes a usual user's files get, wherever the tests run.
    os.umask(0o022)
    failed = skipped = modes_unchecked = 0
    scenarios = parse(path)
    for scenario in scenarios:
        if windows and scenario['windows-skip']:
            print(f"skip {scenario['name']} (not on Windows: {scenario['windows-skip']})", flush=True)
            skipped += 1
            continue
        failures, unchecked = run_scenario(cli, fixtures, scenario, windows)
        modes_unchecked += unchecked
        print(('FAIL ' if failures else 'ok   ') + scenario['name'], flush=True)
        for failure in failures:
            print('  ' + failure)
        failed += bool(failures)
    ran = len(scenarios) - skipped
    summary = f'{failed} of {ran} scenarios failed' if failed else f'all {ran} passed'
    if windows:
        summary += f', {skipped} skipped on Windows, {modes_unchecked} POSIX mode checks not made'
    print(summary)
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
