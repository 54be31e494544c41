#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a fixed time
# from its seed corpus in fuzz/corpus/<target>/, several at once. Fails when
# any target crashes, hangs or reports a sanitizer error, and prints the
# saved input that reproduces it. Every run writes only into a fresh
# temporary folder, which is kept when a target failed.
#
#   scripts/fuzz.sh                     every target, 20 seconds each
#   scripts/fuzz.sh -t 600 records      one target for ten minutes
#   scripts/fuzz.sh -t 300 all          every target for five minutes
#   scripts/fuzz.sh -n ...              without building first
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

ALL_TARGETS=(request_json args builtins base64_utf8 envelope vault_file records pairing snapshot remote_apply)

seconds=20
build=true
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    -n) build=false; shift ;;
    all) targets+=("${ALL_TARGETS[@]}"); shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${ALL_TARGETS[@]}")
for t in "${targets[@]}"; do
  [ -f "fuzz/$t.cpp" ] || { echo "no fuzz target $t (fuzz/$t.cpp)" >&2; exit 2; }
done

if $build; then
  # -O1 with line tables only: quick to build, still fast to run, and every
  # report names its file and line.
  cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DPEMBRIX_FUZZ=ON -DPEMBRIX_BUILD_APP=OFF -DPEMBRIX_BUILD_TESTS=OFF >/dev/null &&
    cmake --build build-fuzz -j"${FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzz_targets || exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pembrix-fuzz.XXXXXX")
# Fixed seed and limits, so a run decides the same way each time it is
# given the same time; leaks count as faults.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {  # NAME
  local name=$1 dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/crashes"
  # New inputs go into the first (temporary) corpus folder; the seeds in the
  # repository are only read. The target runs inside its temporary folder.
  (cd "$dir" && "$ROOT/build-fuzz/fuzz/fuzz_$name" -seed=1 -max_total_time="$seconds" \
    -rss_limit_mb=1536 -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/crashes/" \
    corpus "$ROOT/fuzz/corpus/$name" >"$dir/log" 2>&1)
  echo $? >"$dir/rc"
}

slots=${FUZZ_JOBS:-$(nproc)}
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n; done
  run_target "$t" &
done
wait

failed=()
for t in "${targets[@]}"; do
  rc=$(cat "$work/$t/rc" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
  if [ "$rc" = 0 ]; then
    echo "fuzz_$t: ${runs:-?} inputs in ${seconds}s, no fault"
    continue
  fi
  failed+=("$t")
  echo "=== fuzz_$t FAILED (exit $rc); the end of its log:"
  tail -n 60 "$work/$t/log"
  for crash in "$work/$t/crashes/"*; do
    [ -e "$crash" ] || continue
    echo "reproducer: $crash"
    echo "  run again: build-fuzz/fuzz/fuzz_$t $crash"
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed fuzz targets: ${failed[*]} (everything kept in $work)"
  exit 1
fi
rm -rf "$work"
