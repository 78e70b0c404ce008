#!/usr/bin/env bash
# Installs the dependencies, builds every target (native, aarch64 and armv7 under
# qemu, RealtimeSanitizer, ASan+UBSan, ThreadSanitizer), runs all test suites and
# checks the formatting.
# The builds run side by side; each one's log is in build-logs/.
set -uo pipefail
cd "$(dirname "$0")/.."
if [ "${SKIP_DEPS:-0}" != "1" ]; then bash scripts/install-deps.sh || exit 1; fi
mkdir -p build-logs
# Six builds share the machine; Eigen-heavy compiles need memory too.
JOBS=$(( $(nproc) / 3 )); [ "$JOBS" -lt 2 ] && JOBS=2
CLANG="-DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22"
# Sanitizer reports with function names and lines: the runtimes do not find a
# symbolizer on their own here (any LLVM version reads clang-22's debug info).
SYMBOLIZER=$(command -v llvm-symbolizer-22 || command -v llvm-symbolizer || true)
if [ -n "$SYMBOLIZER" ]; then
  SYMBOLIZER=$(readlink -f "$SYMBOLIZER")
  for s in ASAN RTSAN TSAN UBSAN LSAN; do
    v="${s}_OPTIONS"
    export "$v=${!v:+${!v}:}external_symbolizer_path=$SYMBOLIZER"
  done
fi

# name | cmake arguments
CONFIGS=(
  "build|-DCMAKE_BUILD_TYPE=Release"
  "build-aarch64|-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake -DCMAKE_BUILD_TYPE=Release"
  "build-armv7|-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armv7.cmake -DCMAKE_BUILD_TYPE=Release"
  "build-rtsan|$CLANG -DTQ_SANITIZE=realtime -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_BUILD_BENCH=OFF"
  "build-asan|$CLANG -DTQ_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_BUILD_BENCH=OFF"
  "build-tsan|$CLANG -DTQ_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_BUILD_BENCH=OFF"
  "build-fuzz|$CLANG -DTQ_SANITIZE=address -DTQ_BUILD_FUZZ=ON -DTQ_BUILD_TESTS=OFF -DTQ_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo"
)
FUZZ_SECONDS="${FUZZ_SECONDS:-60}"

# Each fuzzer runs for a bounded time on a copy of its committed seeds.
run_fuzzers() {
  local dir="$1" fpids=() ok=0
  for f in "$dir"/fuzz/*_fuzz; do
    [ -x "$f" ] || continue
    local stem corpus
    stem=$(basename "$f")
    corpus="$dir/corpus/$stem"
    mkdir -p "$corpus"
    if [ -d "tests/fuzz/corpus/$stem" ]; then cp -r "tests/fuzz/corpus/$stem/." "$corpus/"; fi
    "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/$stem-" "$corpus" > "$dir/$stem.log" 2>&1 &
    fpids+=("$!:$stem")
  done
  for p in "${fpids[@]}"; do
    if wait "${p%%:*}"; then echo "fuzz ${p#*:}: ok"; grep -h 'stat::number_of_executed_units' "$dir/${p#*:}.log"
    else echo "fuzz ${p#*:}: FAILED"; tail -n 40 "$dir/${p#*:}.log"; ok=1; fi
  done
  return $ok
}

# The engine and WaveNet tests once more on an emulated x86-64 without AVX2, so the
# SSE2 paths that processors without it take are checked on this machine too.
run_baseline_cpu() {
  local dir="$1" ok=0
  command -v qemu-x86_64 > /dev/null || { echo "baseline cpu: qemu-x86_64 missing, skipped"; return 0; }
  for t in "$dir"/tests/test_engine_* "$dir"/tests/test_wavenet_*; do
    [ -x "$t" ] || continue
    (qemu-x86_64 -cpu Nehalem "$t" > "$t.baseline.log" 2>&1; echo $? > "$t.baseline.rc") &
  done
  wait
  for t in "$dir"/tests/test_engine_* "$dir"/tests/test_wavenet_*; do
    [ -x "$t" ] || continue
    if [ "$(cat "$t.baseline.rc" 2>/dev/null)" = 0 ]; then echo "baseline cpu $(basename "$t"): ok"
    else echo "baseline cpu $(basename "$t"): FAILED"; tail -n 40 "$t.baseline.log"; ok=1; fi
  done
  return $ok
}

run_one() {
  local name="$1" args="$2" log="build-logs/$1.log"
  {
    echo "== configure $name"
    # shellcheck disable=SC2086
    cmake -S . -B "$name" -G Ninja $args &&
    echo "== build $name" &&
    cmake --build "$name" -j "$JOBS" &&
    echo "== test $name" &&
    if [ "$name" = build-fuzz ]; then run_fuzzers "$name"; else (cd "$name" && ctest --output-on-failure -j "$JOBS"); fi &&
    if [ "$name" = build ] && [ "$(uname -m)" = x86_64 ]; then run_baseline_cpu "$name"; fi
  } > "$log" 2>&1
}

# The layout of the code is .clang-format's, everywhere.
check_format() {
  local files
  if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then files=$(git ls-files '*.cpp' '*.h')
  else files=$(find base engine wavenet plugin tools tests bench -name '*.cpp' -o -name '*.h'); fi
  # shellcheck disable=SC2086
  clang-format-14 --dry-run --Werror $files > build-logs/format.log 2>&1
}

pids=()
check_format &
pids+=("$!:format")
for entry in "${CONFIGS[@]}"; do
  name="${entry%%|*}"; args="${entry#*|}"
  run_one "$name" "$args" &
  pids+=("$!:$name")
done

status=0
for p in "${pids[@]}"; do
  pid="${p%%:*}"; name="${p#*:}"
  if wait "$pid"; then
    echo "PASS $name"
  else
    echo "FAIL $name (log: build-logs/$name.log)"
    tail -n 60 "build-logs/$name.log"
    status=1
  fi
done
exit $status
