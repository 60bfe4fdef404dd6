-- lattice: one fast pulse ("superclock") driving many sprockets, each of
-- which calls its action once per division of a whole note, with swing,
-- delay and an order among sprockets that fire on the same pulse.
--
-- Timing: a sprocket gathers one unit of phase per pulse and fires on the
-- first pulse whose phase exceeds its threshold (a division's worth of
-- pulses, or that stretched by swing after an on-beat firing), then gives
-- back one division's worth, so each pair of firings spans two divisions.

local Lattice = {}
local Sprocket = {}
Lattice.__index = Lattice
Sprocket.__index = Sprocket

local function clamp(value, low, high)
  return math.min(math.max(value, low), high)
end

function Lattice:new(args)
  args = args or {}
  local l = setmetatable({}, Lattice)
  l.auto = args.auto == nil and true or args.auto
  l.ppqn = args.ppqn or 96
  l.enabled = false
  l.transport = 0
  l.superclock_id = nil
  l.sprockets = {}
  l.sprocket_id_counter = 100
  l.sprocket_ordering = { {}, {}, {}, {}, {} }
  return l
end

function Lattice:start()
  self.enabled = true
  if self.auto and self.superclock_id == nil then
    self.superclock_id = clock.run(self.auto_pulse, self)
  end
end

function Lattice:stop()
  self.enabled = false
end

function Lattice:toggle()
  self.enabled = not self.enabled
end

local function cancel_superclock(l)
  if l.superclock_id ~= nil then
    clock.cancel(l.superclock_id)
    l.superclock_id = nil
  end
end

function Lattice:reset()
  self:stop()
  cancel_superclock(self)
  for _, sprocket in pairs(self.sprockets) do
    sprocket.phase = sprocket.division * self.ppqn * 4 * (1 - sprocket.delay)
    sprocket.downbeat = false
  end
  self.transport = 0
  params:set("clock_reset", 1)
end

function Lattice:hard_restart()
  self:reset()
  self:start()
end

-- Not to be used again afterwards.
function Lattice:destroy()
  self:stop()
  cancel_superclock(self)
  -- emptied, not removed: code that walks them after a destroy still runs
  self.sprockets = {}
  self.sprocket_ordering = { {}, {}, {}, {}, {} }
end

function Lattice:set_meter(_)
  print("lattice: set_meter is deprecated and does nothing")
end

function Lattice.auto_pulse(l)
  while true do
    l:pulse()
    clock.sync(1 / l.ppqn)
  end
end

function Lattice:order_sprockets()
  local ordering = { {}, {}, {}, {}, {} }
  local ids = {}
  for id in pairs(self.sprockets) do ids[#ids + 1] = id end
  table.sort(ids)
  for _, id in ipairs(ids) do
    local bucket = ordering[self.sprockets[id].order]
    bucket[#bucket + 1] = id
  end
  self.sprocket_ordering = ordering
end

local function advance(sprocket, pulses_per_whole, transport)
  local period = sprocket.division * pulses_per_whole
  sprocket.phase = sprocket.phase + 1
  local threshold = period
  if sprocket.downbeat then
    threshold = period * 2 * sprocket.swing / 100
  end
  if sprocket.phase <= threshold then
    return
  end
  sprocket.action(transport)
  if sprocket.delay_new ~= nil then
    -- the firing after a delay change lands on the new offset
    sprocket.phase = sprocket.phase - period * (2 - (sprocket.delay - sprocket.delay_new))
    sprocket.delay = sprocket.delay_new
    sprocket.delay_new = nil
  else
    sprocket.phase = sprocket.phase - period
  end
  sprocket.downbeat = not sprocket.downbeat
end

function Lattice:pulse()
  if not self.enabled then return end
  local pulses_per_whole = self.ppqn * 4
  local removed = false
  for _, bucket in ipairs(self.sprocket_ordering) do
    for _, id in ipairs(bucket) do
      local sprocket = self.sprockets[id]
      if sprocket ~= nil then
        if sprocket.flag then
          self.sprockets[id] = nil
          removed = true
        elseif sprocket.enabled then
          advance(sprocket, pulses_per_whole, self.transport)
        end
      end
    end
  end
  if removed then self:order_sprockets() end
  self.transport = self.transport + 1
end

function Lattice:new_sprocket(args)
  args = args or {}
  self.sprocket_id_counter = self.sprocket_id_counter + 1
  local sprocket = setmetatable({}, Sprocket)
  sprocket.id = self.sprocket_id_counter
  sprocket.order = clamp(args.order or 3, 1, 5)
  sprocket.division = args.division or 1 / 4
  sprocket.action = args.action or function(_) end
  sprocket.enabled = args.enabled == nil and true or args.enabled
  sprocket.swing = clamp(args.swing or 50, 0, 100)
  sprocket.delay = clamp(args.delay or 0, 0, 1)
  sprocket.delay_new = nil
  sprocket.flag = false
  sprocket.downbeat = false
  -- due at once (or after its delay)
  sprocket.phase = sprocket.division * self.ppqn * 4 * (1 - sprocket.delay)
  self.sprockets[sprocket.id] = sprocket
  self:order_sprockets()
  return sprocket
end

function Lattice:new_pattern(args)
  print("lattice: new_pattern is deprecated, use new_sprocket")
  return self:new_sprocket(args)
end

function Sprocket:start()
  self.enabled = true
end

function Sprocket:stop()
  self.enabled = false
end

function Sprocket:toggle()
  self.enabled = not self.enabled
end

-- Removed by the lattice's next pulse.
function Sprocket:destroy()
  self.enabled = false
  self.flag = true
end

function Sprocket:set_division(n)
  self.division = n
end

function Sprocket:set_action(fn)
  self.action = fn
end

function Sprocket:set_swing(swing)
  self.swing = clamp(swing, 0, 100)
end

function Sprocket:set_delay(delay)
  self.delay_new = clamp(delay, 0, 1)
end

return Lattice
