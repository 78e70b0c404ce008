#!/usr/bin/env bash
# Installs the dependencies, builds the plugin and runs a guitar-like test signal
# through build/tonequarry.so in the test host. Output: build/demo-out.wav
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target tonequarry tq-host
# Four seconds of plucked strings at 48 kHz; the tail falls below the gate.
sox -n -r 48000 -c 1 -b 24 build/demo-in.wav synth 4 pluck E2 pluck B2 gain -6
./build/tq-host build/tonequarry.so build/demo-in.wav build/demo-out.wav --rate 48000 --block 128 \
  --param gate=-30 --param input=6 --param output=-3
echo "Wrote build/demo-out.wav"
