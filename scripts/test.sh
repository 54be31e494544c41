#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: host tests
# (GoogleTest through CTest), the same host tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for a short fixed time each,
# the interface's type check and unit tests (Vitest), and the end-to-end
# tests that drive the real program through WebKitWebDriver under xvfb-run. Runs every suite, then fails if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)

scripts/install-deps.sh || exit 1

failed=()
run_suite() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then
    echo "=== $name: passed"
  else
    echo "=== $name: FAILED"
    failed+=("$name")
  fi
}

host_tests() {
  scripts/build.sh && ctest --test-dir build --output-on-failure -j"$JOBS"
}

sanitizer_tests() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPEMBRIX_SANITIZE=ON -DPEMBRIX_BUILD_APP=OFF >/dev/null &&
    cmake --build build-asan -j"$JOBS" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan --output-on-failure -j"$JOBS"
}

# Each fuzz target for 20 seconds from its seeds (scripts/fuzz.sh).
fuzz_tests() {
  scripts/fuzz.sh -t 20
}

ui_tests() {
  (cd ui && npx vue-tsc --noEmit -p tsconfig.json && npx vitest run)
}

# node's test runner runs each file as one test of its own, under the same
# time-out as the tests inside it; the password-change journeys kill and
# restart the program five times per file, which under a loaded machine takes
# well over three minutes. A hung step still fails at its own wait's limit.
# The virtual display has no GPU, so WebKit composites the page with Mesa's
# software rasteriser, and Debian 12's (22.3) now and then crashes the web
# process's compositor thread in it (a general protection fault in
# swrast_dri.so), which ends a journey half-way. Without compositing the page
# is painted by WebKit's own CPU renderer and no GL is involved.
e2e_tests() {
  [ -x build/pembrix ] || { echo "the program was not built"; return 1; }
  WEBKIT_DISABLE_COMPOSITING_MODE=1 PEMBRIX_BINARY="$ROOT/build/pembrix" xvfb-run -a -s "-screen 0 1600x1200x24" \
    node --test --test-concurrency=1 --test-timeout=900000 e2e/*.e2e.mjs
}

run_suite "host tests" host_tests
run_suite "host tests with sanitizers" sanitizer_tests
run_suite "fuzz targets" fuzz_tests
run_suite "interface tests" ui_tests
run_suite "end-to-end tests" e2e_tests

if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed suites: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
