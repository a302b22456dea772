# Sourced first by the end-to-end scripts: what a missing tool means. On CI
# (CI=true) scripts/install-deps test has installed every tool, so one that
# is missing fails the test, by name; elsewhere the test reports itself
# skipped (status 77, ctest's SKIP_RETURN_CODE).
missing() { # WHAT
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 is not installed (scripts/install-deps test installs it)" >&2
    exit 1
  fi
  echo "SKIP: $1 is not installed"
  exit 77
}
# Each COMMAND must be on PATH.
need() {
  local tool
  for tool; do command -v "$tool" >/dev/null || missing "$tool"; done
}
# A reason no install can mend (not root, no FUSE in the kernel): a skip, on CI too.
cannot() {
  echo "SKIP: $*"
  exit 77
}
