"""What a missing tool means to an end-to-end test, as in need.sh: on CI
(CI=true), where scripts/install-deps test has installed every tool, a
failure that names it; elsewhere a skip (status 77)."""

import os
import shutil
import sys

SKIP = 77


def on_ci():
    return os.environ.get("CI") == "true"


def missing(what):
    if on_ci():
        print(f"FAIL: {what} is not installed (scripts/install-deps test installs it)", file=sys.stderr)
        raise SystemExit(1)
    print(f"SKIP: {what} is not installed")
    raise SystemExit(SKIP)


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            missing(tool)


def cannot(reason):
    """A reason no install can mend (not root, no FUSE in the kernel): a skip, on CI too."""
    print(f"SKIP: {reason}")
    raise SystemExit(SKIP)
