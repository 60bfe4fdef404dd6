-- Run into every new Lua state after the clock and metro tables: the
-- module search path, the small norns stand-ins the modules expect, and the
-- four core modules as globals.

local extra_path = os.getenv("VOVA_CORE_LUA_PATH")
if extra_path ~= nil and extra_path ~= "" then
  package.path = extra_path .. "/?.lua;" .. package.path
end

if params == nil then
  -- lattice resets the clock through params:set("clock_reset", ...).
  params = { set = function(_, _) end }
end

if _norns == nil then
  _norns = {
    get_time = function()
      local t = os.clock()
      local seconds = math.floor(t)
      return seconds, math.floor((t - seconds) * 1000000)
    end,
    screen_text_extents = function(text)
      return #tostring(text)
    end,
  }
end

local function load_core(name)
  local ok, result = pcall(require, name)
  if not ok then
    error("failed to load core lib " .. name .. ": " .. tostring(result), 0)
  end
  return result
end

util = load_core("util")
musicutil = load_core("musicutil")
MusicUtil = musicutil
sequins = load_core("sequins")
S = sequins
lattice = load_core("lattice")
Lattice = lattice
