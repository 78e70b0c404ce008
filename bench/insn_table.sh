#!/usr/bin/env bash
# Instructions per sample of tq-render for every benchmark model on aarch64 and
# armv7 (guest instructions under qemu-user, counted by a TCG plugin) and x86_64
# (callgrind), each model on N and 2N seconds so that loading cancels out.
# Counts repeat exactly from run to run, so a 1 % change is real; they are not
# cycles (a NEON instruction counts one, so does a scalar division).
#
#   bash bench/insn_table.sh                 # the whole table
#   MODELS="lstm a2-ch3" ARCHES=armv7 bash bench/insn_table.sh
#
# The counting tools live outside the project: ARM_INSN (default
# ../shared/tools/arm-insn next to the project root; its NOTES.md describes
# them). They build Release tq-render for the three targets under
# ${XDG_CACHE_HOME:-~/.cache}/qemu-insn and write the table and per-function
# breakdowns to results/ there; nothing is written into the project. Needs
# qemu-user, valgrind, sox, the cross compilers and libglib2.0-dev. It uses
# nproc/2 parallel runs (JOBS=), so start it in the background on a shared
# machine.
set -euo pipefail
PROJECT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ARM_INSN="${ARM_INSN:-$PROJECT/../shared/tools/arm-insn}"
if [ ! -f "$ARM_INSN/measure.sh" ]; then
  echo "insn_table.sh: no measure.sh in $ARM_INSN; set ARM_INSN to the arm-insn tools" >&2
  exit 1
fi
exec bash "$ARM_INSN/measure.sh" "$PROJECT"
