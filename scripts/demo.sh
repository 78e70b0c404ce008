#!/usr/bin/env bash
# Installs the dependencies, builds the plugin and its tools, makes a plugin folder
# with an amp model fitted here and a cabinet IR, and runs a guitar-like test signal
# through build/tonequarry.so in the test host with that model and IR selected.
# Output: build/demo-out.wav
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target tonequarry tq-host tq-render

FOLDER="$PWD/build/demo-plugin"
MODEL_NAME="Tonequarry Demo Crunch"
CAB_NAME="Tonequarry Demo 1x12"
MODEL="$FOLDER/Content/Models/$MODEL_NAME.nam"
CAB="$FOLDER/Content/IRs/$CAB_NAME.wav"
mkdir -p "$(dirname "$MODEL")" "$(dirname "$CAB")"

# The fit takes about a minute; redo it only when the scripts that make it change.
STAMP="$FOLDER/fit.sha256"
HASH=$(cat tools/fit_demo_amp.py tools/gen_docs_fixtures.py | sha256sum | cut -d' ' -f1)
if [ -f "$MODEL" ] && [ "$(cat "$STAMP" 2>/dev/null)" = "$HASH" ]; then
  echo "fit: cached, $MODEL"
else
  rm -f "$STAMP"
  /usr/bin/python3 tools/fit_demo_amp.py "$MODEL" --render build/tq-render
  echo "$HASH" >"$STAMP"
fi
/usr/bin/python3 tools/make_demo_cab.py "$CAB"

# Plucked power chords at 44.1 kHz, so the 48 kHz model runs resampled; the last
# chord's tail falls below the gate.
chords=()
i=0
for chord in "E2 B2 E3" "A2 E3 A3" "D3 A3 D4" "G2 D3 G3"; do
  set -- $chord
  length=1.5
  [ "$i" -eq 3 ] && length=3
  sox -r 44100 -c 3 -n -b 24 "build/demo-chord$i.wav" synth "$length" pluck "$1" pluck "$2" pluck "$3" remix -
  chords+=("build/demo-chord$i.wav")
  i=$((i + 1))
done
sox "${chords[@]}" build/demo-in.wav gain -n -6
rm -f "${chords[@]}"

RATE=$(soxi -r build/demo-in.wav)
SECONDS_IN=$(soxi -D build/demo-in.wav)
start=$(date +%s.%N)
MPC_PLUGIN_FOLDER="$FOLDER" ./build/tq-host build/tonequarry.so build/demo-in.wav build/demo-out.wav \
  --rate "$RATE" --block 128 --param gate=-30 --param input=6 --param output=-3 \
  --param model="$MODEL_NAME" --param cab="$CAB_NAME" >build/demo-host.txt
end=$(date +%s.%N)

# The plugin shows the names it selected: proof that it listed both files.
grep -qF "Model = $MODEL_NAME " build/demo-host.txt || { echo "the plugin did not select $MODEL_NAME" >&2; exit 1; }
grep -qF "Cab IR = $CAB_NAME " build/demo-host.txt || { echo "the plugin did not select $CAB_NAME" >&2; exit 1; }
read -r MODEL_RATE LOUDNESS < <(/usr/bin/python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
print(doc["sample_rate"], doc["metadata"]["loudness"])' "$MODEL")
echo "Plugin folder: $FOLDER"
echo "Model: $MODEL_NAME (LSTM, trained at $MODEL_RATE Hz, loudness $LOUDNESS dB)"
echo "Cab IR: $CAB_NAME ($(soxi -r "$CAB") Hz, $(soxi -s "$CAB") taps)"
echo "Host rate: $RATE Hz, model rate: $MODEL_RATE Hz"
grep -E '^(set|processed|output peak|non-finite)' build/demo-host.txt
awk -v a="$SECONDS_IN" -v s="$start" -v e="$end" \
  'BEGIN { w = e - s; printf "Rendered %.2f s of audio in %.3f s: %.0fx real time\n", a, w, a / w }'
echo "Wrote build/demo-out.wav (host report: build/demo-host.txt)"
