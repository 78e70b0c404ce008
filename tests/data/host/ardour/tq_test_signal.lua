ardour { ["type"] = "dsp", name = "TQ Test Signal", category = "Utility", license = "MIT", author = "Vellox", description = [[Half-second bursts of 220 Hz with a quiet tail between]] }
function dsp_ioconfig () return { { audio_in = 2, audio_out = 2 } } end
local n = 0
function dsp_run (ins, outs, n_samples)
  local a = {}
  for i = 1, n_samples do
    local t = n / 48000
    local level = (math.floor(t * 2) % 2 == 0) and 0.5 or 0.002
    a[i] = level * math.sin(2 * math.pi * 220 * t)
    n = n + 1
  end
  for c = 1, #outs do outs[c]:set_table(a, n_samples) end
end
