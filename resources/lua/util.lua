-- util: number mapping, clamping and wrapping, level conversion, time,
-- string and file helpers.

local util = {}

-- Linear input range to linear output range; clamped to the output ends.
function util.linlin(slo, shi, dlo, dhi, f)
  if f <= slo then return dlo end
  if f >= shi then return dhi end
  return (f - slo) / (shi - slo) * (dhi - dlo) + dlo
end

-- Linear input to exponential output (dlo and dhi non-zero, same sign).
function util.linexp(slo, shi, dlo, dhi, f)
  if f <= slo then return dlo end
  if f >= shi then return dhi end
  return ((dhi / dlo) ^ ((f - slo) / (shi - slo))) * dlo
end

-- Exponential input (slo and shi non-zero, same sign) to linear output.
function util.explin(slo, shi, dlo, dhi, f)
  if f <= slo then return dlo end
  if f >= shi then return dhi end
  return math.log(f / slo) / math.log(shi / slo) * (dhi - dlo) + dlo
end

-- Exponential input to exponential output.
function util.expexp(slo, shi, dlo, dhi, f)
  if f <= slo then return dlo end
  if f >= shi then return dhi end
  return ((dhi / dlo) ^ (math.log(f / slo) / math.log(shi / slo))) * dlo
end

function util.clamp(n, min, max)
  return math.min(max, math.max(n, min))
end

-- Nearest multiple of quant; halves round towards +infinity.
function util.round(number, quant)
  quant = quant or 1
  if quant == 0 then return number end
  return math.floor(number / quant + 0.5) * quant
end

-- Next multiple of quant at or above number.
function util.round_up(number, quant)
  quant = quant or 1
  if quant == 0 then return number end
  return math.ceil(number / quant) * quant
end

local function ordered(min, max)
  if max < min then return max, min end
  return min, max
end

-- Wraps integers into min..max (inclusive) with period max - min + 1.
function util.wrap(n, min, max)
  min, max = ordered(min, max)
  if n >= min and n <= max then return n end
  return (n - min) % (max - min + 1) + min
end

-- Like wrap, but values below min stay at min.
function util.wrap_max(n, min, max)
  min, max = ordered(min, max)
  if n < min then return min end
  if n <= max then return n end
  return (n - min) % (max - min + 1) + min
end

-- Decibels to amplitude; below -80 dB is silence.
function util.dbamp(db)
  if db < -80 then return 0 end
  return 10 ^ (db / 20)
end

function util.time()
  local seconds, micros = _norns.get_time()
  return seconds + micros / 1000000
end

-- "H:MM:SS" of a whole number of seconds.
function util.s_to_hms(s)
  local hours = s // 3600
  local minutes = (s % 3600) // 60
  local seconds = s % 60
  return string.format("%d:%02d:%02d", hours, minutes, seconds)
end

function util.degs_to_rads(degrees)
  return degrees * math.pi / 180
end

function util.rads_to_degs(radians)
  return radians * 180 / math.pi
end

-- Words (letters, digits, apostrophes) shrink to their first character,
-- except all-capital words; white space goes, other punctuation stays.
function util.acronym(name)
  local short = string.gsub(name, "[%w']+", function(word)
    if string.match(word, "^%u+$") then return word end
    return string.sub(word, 1, 1)
  end)
  return (string.gsub(short, "%s", ""))
end

function util.string_starts(s, start)
  if s == nil then return false end
  return string.sub(s, 1, #start) == start
end

-- Drops whole UTF-8 characters from the end until s .. "..." fits width
-- (measured by _norns.screen_text_extents).
function util.trim_string_to_width(s, width)
  local measure = _norns.screen_text_extents
  if measure(s) <= width then return s end
  while #s > 0 and measure(s .. "...") > width do
    local cut = #s
    -- step back over continuation bytes to the start of the last character
    while cut > 1 and (string.byte(s, cut) & 0xC0) == 0x80 do
      cut = cut - 1
    end
    s = string.sub(s, 1, cut - 1)
  end
  return s .. "..."
end

function util.file_exists(path)
  local file = io.open(path, "r")
  if file == nil then return false end
  file:close()
  return true
end

function util.file_size(path)
  local file = assert(io.open(path, "rb"))
  local size = file:seek("end")
  file:close()
  return size
end

function util.make_dir(path)
  os.execute("mkdir -p " .. path)
end

-- Runs a shell command and returns what it printed; unless raw, trimmed and
-- with each run of line breaks turned into one space.
function util.os_capture(cmd, raw)
  local pipe = assert(io.popen(cmd, "r"))
  local output = assert(pipe:read("a"))
  pipe:close()
  if raw then return output end
  output = string.gsub(output, "^%s+", "")
  output = string.gsub(output, "%s+$", "")
  output = string.gsub(output, "[\n\r]+", " ")
  return output
end

-- Entry names of a folder, folders first with a trailing "/".
function util.scandir(directory)
  local names = {}
  local listing = util.os_capture("ls -1pL --group-directories-first '" .. directory .. "' 2>/dev/null", true)
  for name in string.gmatch(listing, "[^\n]+") do
    names[#names + 1] = name
  end
  return names
end

return util
