-- Run by ardour7-lua from the test's scratch folder: bounces a test signal to a file,
-- then bounces that file through Vellox Tonequarry (input +3 dB, gate -40 dB, output
-- -4 dB) and prints the paths of both files.
local dir, rate, seconds = "session", 48000, 3
assert(AudioEngine:set_backend("None (Dummy)", "", ""))
AudioEngine:set_sample_rate(rate)
AudioEngine:set_buffer_size(256)
assert(AudioEngine:start(false) == 0, "engine did not start")
local s = assert(create_session(dir, "tq", rate))
local function track(name)
  local list = s:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  return list:front()
end
local len = rate * seconds

local g = track("signal")
local gen = ARDOUR.LuaAPI.new_luaproc(s, "TQ Test Signal")
assert(not gen:isnil(), "no test signal script")
g:add_processor_by_index(gen, 0, nil, true)
gen:activate()
local input = g:bounce_range(0, len, ARDOUR.InterThreadInfo(), gen, true, "tq_in", false)
assert(not input:isnil(), "bounce of the signal failed")

local t = track("plugin")
-- Without its default 64-sample fades the region is the generated file, sample for sample.
local region = input:to_audioregion()
region:set_fade_in_active(false)
region:set_fade_out_active(false)
t:playlist():add_region(input, Temporal.timepos_t(0), 1, false, 0, 0, false)
local fx = ARDOUR.LuaAPI.new_plugin(s, "Vellox Tonequarry", ARDOUR.PluginType.LXVST, "")
assert(not fx:isnil(), "plugin not found in the scan cache")
-- Normalised values: output (index 0) -4 dB, input (1) +3 dB, gate (2) -40 dB.
ARDOUR.LuaAPI.set_processor_param(fx, 0, (-4 + 24) / 36)
ARDOUR.LuaAPI.set_processor_param(fx, 1, (3 + 24) / 48)
ARDOUR.LuaAPI.set_processor_param(fx, 2, (-40 + 80) / 50)
t:add_processor_by_index(fx, 0, nil, true)
fx:activate()
ARDOUR.LuaAPI.usleep(200000)
local output = t:bounce_range(0, len, ARDOUR.InterThreadInfo(), fx, true, "tq_out", false)
assert(not output:isnil(), "bounce through the plugin failed")
print("IN " .. input:source(0):to_filesource():path())
print("OUTL " .. output:source(0):to_filesource():path())
print("OUTR " .. output:source(1):to_filesource():path())
close_session()
