-- The looper's plug-in in Ardour's headless session tool (ardour7-lua), on
-- Ardour's dummy audio back end: one step of a host test per run, chosen by
-- the environment (the tool passes a script no arguments).
--   YEMT_HOST_STEP     create | reload | midi_track | sync | measure
--   YEMT_HOST_FORMAT   VST3 | LV2
--   YEMT_HOST_SESSION  the session's folder (its name is "looper")
--   YEMT_HOST_INPUT    the dummy back end's input signal ("Sine Wave", "Silence")
-- Every wait ends on the condition it waits for; its limit only turns a hang
-- into a failure. A failure prints "[host] FAIL" and its reason and exits 1;
-- figures are printed as "[host] figure <name> <value>".

local function setting(name, default)
  local value = os.getenv(name)
  if value == nil or value == "" then
    if default == nil then
      print("[host] FAIL " .. name .. " is not set")
      os.exit(1)
    end
    return default
  end
  return value
end

local step = setting("YEMT_HOST_STEP")
local format = setting("YEMT_HOST_FORMAT")
local folder = setting("YEMT_HOST_SESSION")
local input = setting("YEMT_HOST_INPUT", "Sine Wave")
local sessionName = "looper"
local rate = 48000
local blockFrames = 256
-- A busy machine runs the dummy back end's cycles late, not faster: every
-- wait may take many times its normal length.
local waitLimitSeconds = tonumber(os.getenv("YEMT_HOST_WAIT") or "120")

local function note(...)
  print("[host] " .. table.concat({...}, " "))
  io.stdout:flush()
end

local function fail(reason)
  note("FAIL " .. reason)
  -- Closed first: Ardour crashes when the process exits under an open session.
  pcall(close_session)
  os.exit(1)
end

local function seconds()
  return ARDOUR.LuaAPI.monotonic_time() / 1e6
end

local function figure(name, value)
  note("figure " .. name .. " " .. value)
end

-- `why`, when given, says what was seen instead.
local function waitFor(what, condition, why)
  local start = seconds()
  while not condition() do
    if seconds() - start > waitLimitSeconds then
      fail("no " .. what .. " after " .. waitLimitSeconds .. " s" .. (why and ("; " .. why()) or ""))
    end
    ARDOUR.LuaAPI.usleep(20000)
  end
  note("seen: " .. what)
end

-- The host's own view of the process's threads: id and name of each.
local function threads()
  local stat = io.open("/proc/self/stat")
  local pid = stat:read("l"):match("^(%d+)")
  stat:close()
  local list = {}
  local listing = io.popen("ls /proc/" .. pid .. "/task")
  for id in listing:lines() do
    local comm = io.open("/proc/" .. pid .. "/task/" .. id .. "/comm")
    if comm then
      list[id] = comm:read("l")
      comm:close()
    end
  end
  listing:close()
  return list
end

local function newThreads(before)
  local extra = {}
  for id, name in pairs(threads()) do
    if before[id] == nil then
      extra[#extra + 1] = id .. ":" .. name
    end
  end
  return extra
end

local pluginType = ({VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2})[format]
if pluginType == nil then
  fail("unknown format " .. format)
end
-- The ids hosts store in sessions; they must never change from one version
-- to the next (app/CMakeLists.txt pins them).
local pluginIds = {VST3 = "ABCDEF019182FAEB59656D74596C7072", LV2 = "https://yemt.org/plugins/looper"}

local function startEngine()
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  if backend:isnil() then
    fail("Ardour has no dummy back end")
  end
  backend:set_device_name(input)
  backend:set_sample_rate(rate)
  backend:set_buffer_size(blockFrames)
end

local function findPluginInfo()
  for info in ARDOUR.LuaAPI.list_plugins():iter() do
    if info.type == pluginType and info.name == "YEMT" then
      return info
    end
  end
  fail("the host found no " .. format .. " plug-in named YEMT")
end

-- The loudest of the route's two audio channels (a MIDI track's meter
-- counts its MIDI first).
local function meterDb(route)
  local meter = route:peak_meter()
  local first = meter:input_streams():n_midi()
  return math.max(meter:meter_level(first, ARDOUR.MeterType.MeterPeak),
                  meter:meter_level(first + 1, ARDOUR.MeterType.MeterPeak))
end

local function waitForSound(route, what)
  waitFor(what .. " (" .. route:name() .. " above -45 dBFS)", function() return meterDb(route) > -45 end)
end

local function waitForSilence(route, what)
  waitFor(what .. " (" .. route:name() .. " below -90 dBFS)", function() return meterDb(route) < -90 end)
end

-- The looper's parameters by their names, as the host's own controls (what
-- its generic editor and its automation move): a VST3's parameters, and the
-- LV2 patch properties JUCE's LV2 wrapper hands its parameters over as. Set
-- and read in the normalised 0..1 form both formats share.
local function parameterControl(processor, label)
  local automatable = processor:to_insert():to_automatable()
  for parameter in automatable:all_automatable_params():iter() do
    local control = automatable:automation_control(parameter, false)
    if not control:isnil() and control:desc().label == label then
      return control, control:desc()
    end
  end
  fail("the plug-in has no parameter " .. label)
end

local function setNormalised(processor, label, normalised)
  local control, descriptor = parameterControl(processor, label)
  control:set_value(descriptor.lower + normalised * (descriptor.upper - descriptor.lower),
                    PBD.GroupControlDisposition.NoGroup)
end

local function getNormalised(processor, label)
  local control, descriptor = parameterControl(processor, label)
  return (control:get_value() - descriptor.lower) / (descriptor.upper - descriptor.lower)
end

-- What the create step sets and the reload step expects back: off their
-- defaults, and Volume loud enough to hear.
local savedValues = {{"Pan", 0.75}, {"Volume", 0.9}, {"Fade Time", 0.25}, {"DAW Sync", 1}}

local function newTrack(name)
  local list = Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
  local track = list:front()
  -- Heard from the input whether or not the transport rolls.
  track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  return track
end

local function addLooper(track)
  local info = findPluginInfo()
  if info.unique_id ~= pluginIds[format] then
    fail("the " .. format .. " plug-in's id is " .. info.unique_id .. ", sessions name " .. pluginIds[format])
  end
  local start = seconds()
  local processor = ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, pluginType, "")
  if processor:isnil() then
    fail("the host could not instantiate the " .. format .. " plug-in")
  end
  if track:add_processor_by_index(processor, 0, nil, true) ~= 0 then
    fail("the host could not insert the " .. format .. " plug-in")
  end
  figure("load_seconds", string.format("%.3f", seconds() - start))
  return processor
end

local function looperOn(track)
  local processor = track:nth_plugin(0)
  if processor:isnil() or processor:display_name() ~= "YEMT" then
    fail("the reloaded session has no looper on " .. track:name())
  end
  return processor
end

local function save()
  local start = seconds()
  if Session:save_state("", false, false, false, false, false) ~= 0 then
    fail("the session was not saved")
  end
  figure("save_seconds", string.format("%.3f", seconds() - start))
end

local function load()
  local start = seconds()
  if load_session(folder, sessionName) == nil then
    fail("the session did not load")
  end
  figure("reload_seconds", string.format("%.3f", seconds() - start))
end

local function roll()
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  waitFor("the transport rolling", function() return Session:transport_rolling() end)
end

local function stop()
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  waitFor("the transport stopped", function() return not Session:transport_rolling() end)
end

startEngine()

if step == "create" then
  -- A new session: input reaches the output through one looper, the host
  -- sets parameters and saves them; a second instance plays beside the
  -- first; removing both leaves no thread of theirs behind.
  if create_session(folder, sessionName, rate) == nil then
    fail("no session")
  end
  local before = threads()
  local first = newTrack("A")
  local looper = addLooper(first)
  waitForSound(first, "the input through the looper")
  local setAt = AudioEngine:processed_samples()
  for _, pair in ipairs(savedValues) do
    setNormalised(looper, pair[1], pair[2])
  end
  if format == "LV2" then
    -- Ardour hands an LV2 plug-in a property's new value in its next cycle,
    -- and saves the plug-in's state without waiting for it (nor keeps the
    -- value itself): before then the value is Ardour's alone.
    waitFor("three of the host's cycles after the values were set (one whole)",
            function() return AudioEngine:processed_samples() >= setAt + 3 * blockFrames end)
  end
  -- A VST3 is saved at once, before any block of the looper's audio thread
  -- need have taken the values in: the save takes them in itself.
  save()

  local second = newTrack("B")
  local other = addLooper(second)
  waitForSound(second, "the input through a second looper")
  waitForSound(first, "the first looper still playing beside it")

  first:remove_processor(looper, nil, true)
  second:remove_processor(other, nil, true)
  looper = nil
  other = nil
  collectgarbage()
  -- Removed processors are dropped once the routes' process lists have been
  -- replaced; what the looper started ends with its last instance.
  local left = {}
  waitFor("end of every thread the removed loopers started", function()
    collectgarbage()
    left = newThreads(before)
    if #left > 0 and os.getenv("YEMT_HOST_TRACE") then
      note("threads left: " .. table.concat(left, " "))
    end
    return #left == 0
  end, function() return "threads left: " .. table.concat(left, " ") end)
  close_session()
elseif step == "reload" then
  -- The saved session comes back with the looper and the values the host
  -- set; the session is saved again, and host_state.py reads them there.
  load()
  local looper = looperOn(Session:route_by_name("A"))
  if format == "VST3" then
    -- The looper tells the host its restored values as parameter changes,
    -- which reach Ardour's controls when it handles them, not at once.
    -- (Ardour's controls of an LV2 plug-in's properties show only what the
    -- host itself set: they stay at 0 after a reload whatever the plug-in
    -- reports, so in LV2 the saved state alone is read.)
    for _, pair in ipairs(savedValues) do
      local value
      waitFor(pair[1] .. " back at " .. pair[2] .. " (normalised)", function()
        value = getNormalised(looper, pair[1])
        return math.abs(value - pair[2]) <= 1e-3
      end, function() return "it reads " .. value end)
    end
    note("the host's values came back")
  end
  save()
  close_session()
elseif step == "midi_track" then
  -- A session whose looper is the instrument of a MIDI track. Ardour hands
  -- an LV2 plug-in the transport's position only in the event input it
  -- fills from the track's MIDI: a looper on an audio track, whose MIDI
  -- input the host leaves unconnected, receives none, so its DAW Sync can't
  -- follow there (a VST3 gets the position on either track).
  if create_session(folder, sessionName, rate) == nil then
    fail("no session")
  end
  local midi = ARDOUR.DataType("midi")
  local audio = ARDOUR.DataType("audio")
  -- Not strict I/O: the track's outputs are the looper's audio.
  local list = Session:new_midi_track(ARDOUR.ChanCount(midi, 1), ARDOUR.ChanCount(audio, 2), false, findPluginInfo(),
                                      nil, nil, 1, "A", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
                                      true)
  if list:empty() then
    fail("no MIDI track")
  end
  looperOn(list:front())
  save()
  close_session()
elseif step == "sync" then
  -- A session whose looper holds a recorded loop with DAW Sync on, stopped,
  -- and a silent input: the loop plays and stops with the transport, and the
  -- host's Volume at its lowest silences it.
  load()
  local track = Session:route_by_name("A")
  local looper = looperOn(track)
  setNormalised(looper, "DAW Sync", 1)
  waitForSilence(track, "a stopped loop")
  roll()
  waitForSound(track, "the loop playing with the transport")
  stop()
  waitForSilence(track, "the loop stopped with the transport")
  roll()
  waitForSound(track, "the loop playing again")
  setNormalised(looper, "Volume", 0)
  waitForSilence(track, "the loop silenced by the host's Volume")
  stop()
  close_session()
elseif step == "measure" then
  -- The figures of a session whose looper plays 16 loops.
  load()
  local track = Session:route_by_name("A")
  local looper = looperOn(track)
  waitForSound(track, "16 loops playing")
  local insert = looper:to_insert()
  insert:clear_stats()
  ARDOUR.LuaAPI.usleep(5000000)
  -- The insert's own timing of its cycles, in microseconds (min, max,
  -- average, deviation; handed back in the table of reference arguments).
  local ok, stats = insert:get_stats(0, 0, 0, 0)
  if ok then
    local maximum, average = stats[2], stats[3]
    local cycleMicroseconds = 1e6 * blockFrames / rate
    figure("cpu_percent_per_instance_16_loops", string.format("%.2f", 100 * average / cycleMicroseconds))
    figure("cycle_microseconds_avg_max", string.format("%.0f/%.0f", average, maximum))
  end
  save()
  close_session()
else
  fail("unknown step " .. step)
end
note("step " .. step .. " passed")
