#!/usr/bin/env bash
# Instructions per sample of each effect benchmark under callgrind, counting only
# inside the measured calls (see bench/effects_bench.cpp).
# Usage: scripts/effects-callgrind.sh [build dir] [benchmark names...]
set -euo pipefail
build="${1:-build}"
shift || true
names=("$@")
if [ "${#names[@]}" -eq 0 ]; then
  names=(compressor drive fuzz pedals tone_stack phaser flanger chorus delay reverb/0 reverb/1 reverb/2 reverb/3
         vibrato echo unit/phaser unit/delay unit/reverb/1 post_chain/delay post_chain/all pre_post_chain
         pre_post_chain/tail plugin/all a2_ch8)
fi
iterations=2000
block=64
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for name in "${names[@]}"; do
  FX_BENCH_ITERATIONS=$iterations valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
    '--toggle-collect=*measured_*' "$build/bench/bench_effects_bench" \
    "--benchmark_filter=^$name/iterations" > /dev/null 2>&1
  total=$(awk '/^totals:/ {print $2}' "$out")
  awk -v n="$name" -v t="$total" -v d=$((iterations * block)) 'BEGIN {printf "%-20s %8.1f instructions/sample\n", n, t / d}'
done
