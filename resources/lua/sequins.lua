-- sequins: cycling sequences. Calling one returns its next value; elements
-- may be sequins themselves (nested), and flow modifiers (every, times,
-- count) decide when a nested sequins gives a value.

local S = {}
local Object = {} -- metatable of every sequins

local function is_sequins(x)
  return getmetatable(x) == Object
end

-- A number, or the next value of a sequins used in its place.
local function resolve(x)
  if is_sequins(x) then return x() end
  return x
end

local function wrap_index(index, length)
  return (index - 1) % length + 1
end

local function elements_of(t)
  local data = {}
  if type(t) == "string" then
    for i = 1, #t do data[i] = string.sub(t, i, i) end
  elseif is_sequins(t) then
    for i = 1, t.length do data[i] = t.data[i] end
  else
    for i = 1, #t do data[i] = t[i] end
  end
  return data
end

function S.new(t)
  local data = elements_of(t or {})
  -- `pending` is the index the next call takes without stepping: element 1
  -- at first, or the target of select().
  return setmetatable({
    data = data,
    length = #data,
    ix = 1,
    pending = 1,
    n = 1,
    flw = {},
    fn = nil,
    args = nil,
  }, Object)
end

local function transform(self, value)
  if self.fn == nil then return value end
  return self.fn(value, table.unpack(self.args, 1, self.args.n))
end

local produce

-- Steps to the next element and returns its value; a nested sequins that is
-- skipped or dead is stepped past at once. A bound replaces endless
-- stepping when every nested element is dead.
local MAX_STEPS_PAST = 100000

local function pick(self)
  for _ = 1, MAX_STEPS_PAST do
    local index
    if self.pending ~= nil then
      index = wrap_index(self.pending, self.length)
    else
      index = wrap_index(self.ix + resolve(self.n), self.length)
    end
    local element = self.data[index]
    if not is_sequins(element) then
      self.ix, self.pending = index, nil
      return element
    end
    local value, signal = produce(element)
    if signal == "again" then
      -- the nested sequins holds the focus: come back to it next time
      self.pending = index
      return value
    end
    self.ix, self.pending = index, nil
    if signal == nil then return value end
  end
  error("sequins: no element gives a value (all nested sequins are dead)", 3)
end

-- value, signal: signal is nil, "skip", "dead" or "again" (keep focus).
function produce(self)
  local flw = self.flw
  local every, times, count = flw.every, flw.times, flw.count
  if every then
    every.ix = every.ix + 1
    if every.ix % resolve(every.n) ~= 0 then return "skip", "skip" end
  end
  if times then
    if times.ix >= resolve(times.n) then return "dead", "dead" end
    times.ix = times.ix + 1
  end
  local signal = nil
  if count then
    -- a count given as a sequins is read afresh at every check
    count.ix = count.ix + 1
    if count.ix < resolve(count.n) then
      signal = "again"
      -- every counts whole groups, not the values inside one
      if every then every.ix = every.ix - 1 end
    else
      count.ix = 0
    end
  end
  return transform(self, pick(self)), signal
end

Object.__call = function(self)
  return (produce(self))
end

Object.__len = function(self)
  return self.length
end

Object.__index = function(self, key)
  if type(key) == "number" then return rawget(self, "data")[key] end
  return S[key]
end

Object.__newindex = function(self, key, value)
  if type(key) == "number" then
    rawget(self, "data")[key] = value -- the length stays as it was
  else
    rawset(self, key, value)
  end
end

local function describe(value)
  if type(value) == "string" then return value end
  return tostring(value)
end

Object.__tostring = function(self)
  local parts = {}
  for i = 1, self.length do parts[i] = describe(self.data[i]) end
  local text = "s[" .. tostring(self.pending or self.ix) .. "]{" .. table.concat(parts, ",") .. "}"
  for _, kind in ipairs({ "every", "times", "count" }) do
    local flow = self.flw[kind]
    if flow then
      text = text .. ":" .. string.sub(kind, 1, 1) .. "[" .. flow.ix .. "](" .. describe(flow.n) .. ")"
    end
  end
  if self.fn then
    local args = {}
    for i = 1, self.args.n do args[i] = describe(self.args[i]) end
    text = text .. ":map(fn" .. (self.args.n > 0 and ("," .. table.concat(args, ",")) or "") .. ")"
  end
  return text
end

local function operator(apply)
  return function(a, b)
    if not is_sequins(a) then
      error("sequins arithmetic needs the sequins on the left", 2)
    end
    a.fn = function(value, operand) return apply(value, resolve(operand)) end
    a.args = table.pack(b)
    return a
  end
end

Object.__add = operator(function(a, b) return a + b end)
Object.__sub = operator(function(a, b) return a - b end)
Object.__mul = operator(function(a, b) return a * b end)
Object.__div = operator(function(a, b) return a / b end)
Object.__mod = operator(function(a, b) return a % b end)

function S:step(n)
  self.n = n
  return self
end

function S:select(index)
  self.pending = index
  return self
end

function S:flow(kind, n)
  self.flw[kind] = { n = n, ix = 0 }
  return self
end

function S:every(n) return self:flow("every", n) end
function S:times(n) return self:flow("times", n) end
function S:count(n) return self:flow("count", n) end
function S:all() return self:flow("count", self.length) end

function S:map(fn, ...)
  self.fn = fn
  self.args = table.pack(...)
  return self
end

function S:peek()
  return self.data[self.ix]
end

function S:reset()
  self.ix, self.pending = 1, 1
  for i = 1, self.length do
    if is_sequins(self.data[i]) then self.data[i]:reset() end
  end
  for _, flow in pairs(self.flw) do
    flow.ix = 0
    if is_sequins(flow.n) then flow.n:reset() end
  end
  if self.args then
    for i = 1, self.args.n do
      if is_sequins(self.args[i]) then self.args[i]:reset() end
    end
  end
end

-- New contents, same position, step and flow; nested sequins at the same
-- place are updated in place so they keep their own position.
function S:settable(t)
  local incoming = elements_of(t)
  local data = {}
  for i = 1, #incoming do
    local old, new = self.data[i], incoming[i]
    if is_sequins(old) and is_sequins(new) then
      old:settable(new)
      data[i] = old
    else
      data[i] = new
    end
  end
  self.data = data
  self.length = #data
  if self.length > 0 then self.ix = wrap_index(self.ix, self.length) end
  if is_sequins(t) then
    local merged = {}
    for kind, flow in pairs(t.flw) do
      local existing = self.flw[kind]
      merged[kind] = { n = flow.n, ix = existing and existing.ix or flow.ix }
    end
    self.flw = merged
    self.fn, self.args = t.fn, t.args
  end
end

local function deep_copy(value)
  if is_sequins(value) then return value:copy() end
  return value
end

function S:copy()
  local data = {}
  for i = 1, self.length do data[i] = deep_copy(self.data[i]) end
  local flw = {}
  for kind, flow in pairs(self.flw) do
    flw[kind] = { n = deep_copy(flow.n), ix = flow.ix }
  end
  local args = nil
  if self.args then
    args = { n = self.args.n }
    for i = 1, self.args.n do args[i] = deep_copy(self.args[i]) end
  end
  return setmetatable({
    data = data,
    length = self.length,
    ix = self.ix,
    pending = self.pending,
    n = deep_copy(self.n),
    flw = flw,
    fn = self.fn,
    args = args,
  }, Object)
end

-- A plain sequins of the next n values (the original advances).
function S:bake(n)
  local values = {}
  for i = 1, n or self.length do values[i] = self() end
  return S.new(values)
end

S.is_sequins = is_sequins

function S.next(self)
  return self()
end

return setmetatable(S, {
  __call = function(_, t) return S.new(t) end,
})
