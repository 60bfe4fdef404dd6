-- The `clock` and `metro` tables of every new Lua state.
--
-- A clock coroutine yields (mode, ...) and the host schedules its wake-up;
-- the worker's pump calls clock.resume with the wake time (sleep) or the
-- beat count (sync). Metros tick through metro.event.tick(number, stage).

local host = vova
local SCHEDULE_SLEEP = 0
local SCHEDULE_SYNC = 1

clock = {
  threads = {},
  transport = { start = nil, stop = nil },
  internal = {},
}

local next_id = 1

function clock.run(f, ...)
  local co = coroutine.create(f)
  local id = next_id
  next_id = next_id + 1
  clock.threads[id] = co
  clock.resume(id, ...)
  return id
end

function clock.cancel(id)
  host.clock_cancel(id)
  clock.threads[id] = nil
end

function clock.sleep(...)
  return coroutine.yield(SCHEDULE_SLEEP, ...)
end

function clock.sync(...)
  return coroutine.yield(SCHEDULE_SYNC, ...)
end

-- A coroutine whose wake-up cannot be scheduled would wait for ever: drop it
-- and report why.
local function schedule(id, schedule_fn, ...)
  local ok, err = pcall(schedule_fn, id, ...)
  if not ok then
    clock.threads[id] = nil
    error(err, 0)
  end
end

function clock.resume(id, ...)
  local co = clock.threads[id]
  if co == nil then
    return
  end
  local result = table.pack(coroutine.resume(co, ...))
  if coroutine.status(co) == "dead" then
    clock.cancel(id)
    if not result[1] then
      error(result[2])
    end
    return
  end
  local mode = result[2]
  if mode == SCHEDULE_SLEEP then
    schedule(id, host.clock_schedule_sleep, result[3])
  elseif mode == SCHEDULE_SYNC then
    schedule(id, host.clock_schedule_sync, result[3], result[4])
  elseif mode ~= nil then
    clock.threads[id] = nil
    error("invalid clock scheduler mode")
  end
end

function clock.clear()
  for id in pairs(clock.threads) do
    clock.cancel(id)
  end
  clock.transport.start = nil
  clock.transport.stop = nil
end

function clock.set_source(source)
  if type(source) == "number" then
    host.clock_set_source(source)
  elseif source == "internal" then
    host.clock_set_source(0)
  elseif source == "midi" then
    host.clock_set_source(1)
  else
    error("unknown clock source: " .. tostring(source), 2)
  end
end

function clock.get_beats()
  return host.clock_get_time_beats()
end

function clock.get_tempo()
  return host.clock_get_tempo()
end

function clock.get_beat_sec()
  return 60 / clock.get_tempo()
end

function clock.internal.set_tempo(bpm)
  host.clock_internal_set_tempo(bpm)
end

function clock.internal.start()
  host.clock_internal_start()
end

function clock.internal.stop()
  host.clock_internal_stop()
end

metro = {
  event = {
    tick = function(number, stage) end,
  },
}

function metro.start(index, time_sec, count, stage)
  host.metro_start(index, time_sec, count, stage)
end

function metro.stop(index)
  host.metro_stop(index)
end

function metro.clear()
  host.metro_clear()
end
