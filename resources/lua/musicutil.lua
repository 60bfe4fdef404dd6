-- musicutil: scales, chords, note names, note numbers and frequencies,
-- intervals and ratios.
--
-- Scale and chord arguments are a 1-based index into SCALES / CHORDS or a
-- name, matched without regard to case against the names and then the
-- alternative names.

local musicutil = {}

musicutil.NOTE_NAMES = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }

-- Intervals are semitones above the root, closing octave included.
musicutil.SCALES = {
  { name = "Major", alt_names = { "Ionian" }, intervals = { 0, 2, 4, 5, 7, 9, 11, 12 } },
  { name = "Natural Minor", alt_names = { "Minor", "Aeolian" }, intervals = { 0, 2, 3, 5, 7, 8, 10, 12 } },
  { name = "Harmonic Minor", intervals = { 0, 2, 3, 5, 7, 8, 11, 12 } },
  { name = "Melodic Minor", intervals = { 0, 2, 3, 5, 7, 9, 11, 12 } },
  { name = "Dorian", intervals = { 0, 2, 3, 5, 7, 9, 10, 12 } },
  { name = "Phrygian", intervals = { 0, 1, 3, 5, 7, 8, 10, 12 } },
  { name = "Lydian", intervals = { 0, 2, 4, 6, 7, 9, 11, 12 } },
  { name = "Mixolydian", intervals = { 0, 2, 4, 5, 7, 9, 10, 12 } },
  { name = "Locrian", intervals = { 0, 1, 3, 5, 6, 8, 10, 12 } },
  { name = "Whole Tone", intervals = { 0, 2, 4, 6, 8, 10, 12 } },
  { name = "Major Pentatonic", alt_names = { "Gagaku Ryo Sen Pou" }, intervals = { 0, 2, 4, 7, 9, 12 } },
  { name = "Minor Pentatonic", alt_names = { "Zokugaku Yo Sen Pou" }, intervals = { 0, 3, 5, 7, 10, 12 } },
  { name = "Major Bebop", intervals = { 0, 2, 4, 5, 7, 8, 9, 11, 12 } },
  { name = "Altered Scale", intervals = { 0, 1, 3, 4, 6, 8, 10, 12 } },
  { name = "Dorian Bebop", intervals = { 0, 2, 3, 4, 5, 7, 9, 10, 12 } },
  { name = "Mixolydian Bebop", intervals = { 0, 2, 4, 5, 7, 9, 10, 11, 12 } },
  { name = "Blues Scale", alt_names = { "Blues" }, intervals = { 0, 3, 5, 6, 7, 10, 12 } },
  { name = "Diminished Whole Half", intervals = { 0, 2, 3, 5, 6, 8, 9, 11, 12 } },
  { name = "Diminished Half Whole", intervals = { 0, 1, 3, 4, 6, 7, 9, 10, 12 } },
  { name = "Neapolitan Major", intervals = { 0, 1, 3, 5, 7, 9, 11, 12 } },
  { name = "Hungarian Major", intervals = { 0, 3, 4, 6, 7, 9, 10, 12 } },
  { name = "Harmonic Major", intervals = { 0, 2, 4, 5, 7, 8, 11, 12 } },
  { name = "Hungarian Minor", intervals = { 0, 2, 3, 6, 7, 8, 11, 12 } },
  { name = "Lydian Minor", intervals = { 0, 2, 4, 6, 7, 8, 10, 12 } },
  { name = "Neapolitan Minor", alt_names = { "Byzantine" }, intervals = { 0, 1, 3, 5, 7, 8, 11, 12 } },
  { name = "Major Locrian", intervals = { 0, 2, 4, 5, 6, 8, 10, 12 } },
  { name = "Leading Whole Tone", intervals = { 0, 2, 4, 6, 8, 10, 11, 12 } },
  { name = "Six Tone Symmetrical", intervals = { 0, 1, 4, 5, 8, 9, 11, 12 } },
  { name = "Balinese", intervals = { 0, 1, 3, 7, 8, 12 } },
  { name = "Persian", intervals = { 0, 1, 4, 5, 6, 8, 11, 12 } },
  { name = "East Indian Purvi", intervals = { 0, 1, 4, 6, 7, 8, 11, 12 } },
  { name = "Oriental", intervals = { 0, 1, 4, 5, 6, 9, 10, 12 } },
  { name = "Double Harmonic", intervals = { 0, 1, 4, 5, 7, 8, 11, 12 } },
  { name = "Enigmatic", intervals = { 0, 1, 4, 6, 8, 10, 11, 12 } },
  { name = "Overtone", intervals = { 0, 2, 4, 6, 7, 9, 10, 12 } },
  { name = "Eight Tone Spanish", intervals = { 0, 1, 3, 4, 5, 6, 8, 10, 12 } },
  { name = "Prometheus", intervals = { 0, 2, 4, 6, 9, 10, 12 } },
  { name = "Gagaku Rittsu Sen Pou", intervals = { 0, 2, 5, 7, 9, 10, 12 } },
  -- stored unsorted, as the scale has always been written
  { name = "In Sen Pou", intervals = { 0, 1, 5, 2, 8, 12 } },
  { name = "Okinawa", intervals = { 0, 4, 5, 7, 11, 12 } },
  { name = "Chromatic", intervals = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
}

musicutil.CHORDS = {
  { name = "Major", alt_names = { "Maj" }, intervals = { 0, 4, 7 } },
  { name = "Major 6", alt_names = { "Maj6" }, intervals = { 0, 4, 7, 9 } },
  { name = "Major 7", alt_names = { "Maj7" }, intervals = { 0, 4, 7, 11 } },
  { name = "Major 69", alt_names = { "Maj69" }, intervals = { 0, 4, 7, 9, 14 } },
  { name = "Major 9", alt_names = { "Maj9" }, intervals = { 0, 4, 7, 11, 14 } },
  { name = "Major 11", alt_names = { "Maj11" }, intervals = { 0, 4, 7, 11, 14, 17 } },
  { name = "Major 13", alt_names = { "Maj13" }, intervals = { 0, 4, 7, 11, 14, 17, 21 } },
  { name = "Dominant 7", intervals = { 0, 4, 7, 10 } },
  { name = "Ninth", intervals = { 0, 4, 7, 10, 14 } },
  { name = "Eleventh", intervals = { 0, 4, 7, 10, 14, 17 } },
  { name = "Thirteenth", intervals = { 0, 4, 7, 10, 14, 17, 21 } },
  { name = "Augmented", intervals = { 0, 4, 8 } },
  { name = "Augmented 7", intervals = { 0, 4, 8, 10 } },
  { name = "Sus4", intervals = { 0, 5, 7 } },
  { name = "Seventh sus4", intervals = { 0, 5, 7, 10 } },
  { name = "Minor Major 7", alt_names = { "MinMaj7" }, intervals = { 0, 3, 7, 11 } },
  { name = "Minor", alt_names = { "Min" }, intervals = { 0, 3, 7 } },
  { name = "Minor 6", alt_names = { "Min6" }, intervals = { 0, 3, 7, 9 } },
  { name = "Minor 7", alt_names = { "Min7" }, intervals = { 0, 3, 7, 10 } },
  { name = "Minor 69", alt_names = { "Min69" }, intervals = { 0, 3, 7, 9, 14 } },
  { name = "Minor 9", alt_names = { "Min9" }, intervals = { 0, 3, 7, 10, 14 } },
  { name = "Minor 11", alt_names = { "Min11" }, intervals = { 0, 3, 7, 10, 14, 17 } },
  { name = "Minor 13", alt_names = { "Min13" }, intervals = { 0, 3, 7, 10, 14, 17, 21 } },
  { name = "Diminished", alt_names = { "Dim" }, intervals = { 0, 3, 6 } },
  { name = "Diminished 7", alt_names = { "Dim7" }, intervals = { 0, 3, 6, 9 } },
  { name = "Half Diminished 7", alt_names = { "Min7b5" }, intervals = { 0, 3, 6, 10 } },
  { name = "Augmented Major 7", alt_names = { "Maj7#5" }, intervals = { 0, 4, 8, 11 } },
}

-- Common-practice chords on each degree: seven triads, then seven sevenths.
musicutil.SCALE_CHORD_DEGREES = {
  { name = "Major", chords = { "I", "ii", "iii", "IV", "V", "vi", "vii\u{B0}",
                               "IM7", "ii7", "iii7", "IVM7", "V7", "vi7", "vii\u{F8}7" } },
  { name = "Natural Minor", chords = { "i", "ii\u{B0}", "III", "iv", "v", "VI", "VII",
                                       "i7", "ii\u{F8}7", "IIIM7", "iv7", "v7", "VIM7", "VII7" } },
  { name = "Harmonic Minor", chords = { "i", "ii\u{B0}", "III+", "iv", "V", "VI", "vii\u{B0}",
                                        "i\u{266E}7", "ii\u{F8}7", "III+M7", "iv7", "V7", "VIM7", "vii\u{B0}7" } },
  { name = "Melodic Minor", chords = { "i", "ii", "III+", "IV", "V", "vi\u{B0}", "vii\u{B0}",
                                       "i\u{266E}7", "ii7", "III+M7", "IV7", "V7", "vi\u{F8}7", "vii\u{F8}7" } },
  { name = "Dorian", chords = { "i", "ii", "III", "IV", "v", "vi\u{B0}", "VII",
                                "i7", "ii7", "IIIM7", "IV7", "v7", "vi\u{F8}7", "VIIM7" } },
  { name = "Phrygian", chords = { "i", "II", "III", "iv", "v\u{B0}", "VI", "vii",
                                  "i7", "IIM7", "III7", "iv7", "v\u{F8}7", "VIM7", "vii7" } },
  { name = "Lydian", chords = { "I", "II", "iii", "iv\u{B0}", "V", "vi", "vii",
                                "IM7", "II7", "iii7", "iv\u{F8}7", "VM7", "vi7", "vii7" } },
  { name = "Mixolydian", chords = { "I", "ii", "iii\u{B0}", "IV", "v", "vi", "VII",
                                    "I7", "ii7", "iii\u{F8}7", "IVM7", "v7", "vi7", "VIIM7" } },
  { name = "Locrian", chords = { "i\u{B0}", "II", "iii", "iv", "V", "VI", "vii",
                                 "i\u{F8}7", "IIM7", "iii7", "iv7", "VM7", "VI7", "vii7" } },
}

local function find_by_name(list, wanted)
  wanted = string.lower(wanted)
  for _, entry in ipairs(list) do
    if string.lower(entry.name) == wanted then return entry end
  end
  for _, entry in ipairs(list) do
    for _, alt in ipairs(entry.alt_names or {}) do
      if string.lower(alt) == wanted then return entry end
    end
  end
  return nil
end

local function lookup(list, id)
  if type(id) == "number" then return list[id] end
  if type(id) == "string" then return find_by_name(list, id) end
  return nil
end

local function valid_note(n)
  return type(n) == "number" and n >= 0 and n <= 127
end

local function pitch_classes(intervals)
  local set = {}
  for _, interval in ipairs(intervals) do
    set[interval % 12] = true
  end
  return set
end

-- For every degree of a scale (closing octave included), the indices of the
-- chords whose notes all lie in the scale when built on that degree.
local function chords_for_degrees(intervals)
  local in_scale = pitch_classes(intervals)
  local per_degree = {}
  for degree, degree_interval in ipairs(intervals) do
    local fitting = {}
    for index, chord in ipairs(musicutil.CHORDS) do
      local fits = true
      for _, chord_interval in ipairs(chord.intervals) do
        if not in_scale[(degree_interval + chord_interval) % 12] then
          fits = false
          break
        end
      end
      if fits then fitting[#fitting + 1] = index end
    end
    per_degree[degree] = fitting
  end
  return per_degree
end

for _, scale in ipairs(musicutil.SCALES) do
  scale.chords = chords_for_degrees(scale.intervals)
end

-- The k-th note (from 0) of a scale walked upwards across octaves.
local function scale_note(root, intervals, k)
  local per_octave = #intervals - 1
  return root + 12 * (k // per_octave) + intervals[k % per_octave + 1]
end

function musicutil.generate_scale(root_num, scale_type, octaves)
  if not valid_note(root_num) then return nil end
  local scale = lookup(musicutil.SCALES, scale_type or 1)
  if scale == nil then return nil end
  octaves = octaves or 1
  -- a fractional bound: 2.5 octaves of a 6-note scale give 16 notes
  local limit = octaves * #scale.intervals - (math.floor(octaves + 0.5) - 1)
  local notes = {}
  local k = 0
  while k < limit do
    local note = scale_note(root_num, scale.intervals, k)
    if note > 127 then break end
    notes[#notes + 1] = note
    k = k + 1
  end
  return notes
end

function musicutil.generate_scale_of_length(root_num, scale_type, length)
  local scale = lookup(musicutil.SCALES, scale_type)
  if scale == nil then return nil end
  length = math.floor(length or 8)
  local notes = {}
  for k = 0, length - 1 do
    local note = scale_note(root_num, scale.intervals, k)
    if note > 127 then break end
    notes[#notes + 1] = note
  end
  return notes
end

function musicutil.generate_chord(root_num, chord_type, inversion)
  if not valid_note(root_num) then return nil end
  local chord = lookup(musicutil.CHORDS, chord_type or 1)
  if chord == nil then return nil end
  local notes = {}
  for _, interval in ipairs(chord.intervals) do
    local note = root_num + interval
    if note > 127 then break end
    notes[#notes + 1] = note
  end
  inversion = math.min(math.max(inversion or 0, 0), #notes - 1)
  for _ = 1, inversion do
    local lowest = table.remove(notes, 1)
    notes[#notes + 1] = lowest + 12
  end
  return notes
end

local DEGREES = { i = 1, ii = 2, iii = 3, iv = 4, v = 5, vi = 6, vii = 7 }

-- Chord name for a numeral's quality, extension and bass digit.
local function roman_chord_name(major, quality, extension, bass)
  local seventh = extension == "7"
  if quality == "+" then return seventh and "Augmented 7" or "Augmented" end
  if quality == "o" then return seventh and "Diminished 7" or "Diminished" end
  if quality == "0" and seventh then return "Half Diminished 7" end
  if quality == "h" and seventh then return "Minor Major 7" end
  if quality == "+M" and seventh then return "Augmented Major 7" end
  if quality == "M" and seventh then return "Major 7" end
  if seventh then return major and "Dominant 7" or "Minor 7" end
  if extension == "6" and bass == "9" then return major and "Major 69" or "Minor 69" end
  if extension == "6" then return major and "Major 6" or "Minor 6" end
  if extension == "9" or extension == "11" or extension == "13" then
    return (major and "Major " or "Minor ") .. extension
  end
  return major and "Major" or "Minor"
end

-- Roman numeral (i..vii, capitals for major), then optionally a quality
-- (+ o 0 h M +M; degree, slashed-o and natural signs are read as o, 0, h),
-- an extension (7 6 9 11 13), "-9" after 6 for the 6/9 chord, and an
-- inversion letter b..g.
function musicutil.generate_chord_roman(root_num, scale_type, roman_chord_type)
  if not valid_note(root_num) then return nil end
  local scale = lookup(musicutil.SCALES, scale_type)
  if scale == nil then return nil end
  local text = roman_chord_type or "I"
  text = string.gsub(text, "\u{B0}", "o")
  text = string.gsub(text, "\u{BA}", "o")
  text = string.gsub(text, "%*", "o")
  text = string.gsub(text, "\u{D8}", "0")
  text = string.gsub(text, "\u{F8}", "0")
  text = string.gsub(text, "\u{266E}", "h")

  local numeral, quality, extension, rest = string.match(text, "^([ivxIVX]+)([%+o0hM]*)(%d*)(.*)$")
  if numeral == nil then
    error("no roman numeral in chord '" .. tostring(roman_chord_type) .. "'", 2)
  end
  local degree = DEGREES[string.lower(numeral)]
  if degree == nil then return nil end
  if quality ~= "+" and quality ~= "o" and quality ~= "0" and quality ~= "h" and quality ~= "M"
      and quality ~= "+M" then
    quality = ""
  end
  local bass = string.match(rest, "^%-(%d)") or ""
  local inversion_letter = string.match(rest, "([b-g])$")
  local inversion = inversion_letter and (string.byte(inversion_letter) - string.byte("a")) or 0

  local degree_interval = scale.intervals[degree]
  if degree_interval == nil then
    error("degree " .. numeral .. " is beyond the scale " .. scale.name, 2)
  end
  local major = numeral ~= string.lower(numeral)
  local chord = roman_chord_name(major, quality, extension, bass)
  return musicutil.generate_chord(root_num + degree_interval, chord, inversion)
end

function musicutil.generate_chord_scale_degree(root_num, scale_type, degree, seventh)
  local scale = lookup(musicutil.SCALES, scale_type)
  if scale == nil then return nil end
  local degrees = nil
  for _, entry in ipairs(musicutil.SCALE_CHORD_DEGREES) do
    if entry.name == scale.name then degrees = entry end
  end
  if degrees == nil then return nil end
  degree = math.min(math.max(degree or 1, 1), 7)
  local roman = degrees.chords[degree + (seventh and 7 or 0)]
  return musicutil.generate_chord_roman(root_num, scale_type, roman)
end

function musicutil.chord_types_for_note(note_num, key_root, key_type)
  if not valid_note(key_root) then return nil end
  local scale = lookup(musicutil.SCALES, key_type or 1)
  if scale == nil then return nil end
  local pitch = (note_num - key_root) % 12
  local names = {}
  for degree, interval in ipairs(scale.intervals) do
    if interval % 12 == pitch then
      for _, index in ipairs(scale.chords[degree]) do
        names[#names + 1] = musicutil.CHORDS[index].name
      end
      return names
    end
  end
  return names
end

-- Nearest value of an ascending array; ties go to the lower value.
function musicutil.snap_note_to_array(note_num, snap_array)
  local count = #snap_array
  if count == 1 then return snap_array[1] end
  if note_num >= snap_array[count] then return snap_array[count] end
  if note_num <= snap_array[1] then return snap_array[1] end
  for i = 1, count - 1 do
    local low, high = snap_array[i], snap_array[i + 1]
    if note_num >= low and note_num < high then
      if note_num - low <= high - note_num then return low end
      return high
    end
  end
  return snap_array[count]
end

function musicutil.snap_notes_to_array(note_nums_array, snap_array)
  for i, note in ipairs(note_nums_array) do
    note_nums_array[i] = musicutil.snap_note_to_array(note, snap_array)
  end
  return note_nums_array
end

-- Sharps only; MIDI 60 is C3.
function musicutil.note_num_to_name(note_num, include_octave)
  if math.type(note_num) ~= "integer" then
    if type(note_num) ~= "number" or note_num ~= math.floor(note_num) then return nil end
    note_num = math.floor(note_num)
  end
  local name = musicutil.NOTE_NAMES[note_num % 12 + 1]
  if include_octave then
    name = name .. (note_num // 12 - 2)
  end
  return name
end

local function map_array(array, fn, ...)
  local out = {}
  for i, value in ipairs(array) do
    out[i] = fn(value, ...)
  end
  return out
end

function musicutil.note_nums_to_names(note_nums_array, include_octave)
  return map_array(note_nums_array, musicutil.note_num_to_name, include_octave)
end

-- Equal temperament, A4 (note 69) = 440 Hz.
function musicutil.note_num_to_freq(note_num)
  return 440 * 2 ^ ((note_num - 69) / 12)
end

function musicutil.note_nums_to_freqs(note_nums_array)
  return map_array(note_nums_array, musicutil.note_num_to_freq)
end

-- Nearest note, halves up, kept within 0..127.
function musicutil.freq_to_note_num(freq)
  local note = math.floor(12 * math.log(freq / 440, 2) + 69 + 0.5)
  return math.min(127, math.max(note, 0))
end

function musicutil.freqs_to_note_nums(freqs_array)
  return map_array(freqs_array, musicutil.freq_to_note_num)
end

function musicutil.interval_to_ratio(interval)
  return 2 ^ (interval / 12)
end

function musicutil.intervals_to_ratios(intervals_array)
  return map_array(intervals_array, musicutil.interval_to_ratio)
end

function musicutil.ratio_to_interval(ratio)
  return 12 * math.log(ratio, 2)
end

function musicutil.ratios_to_intervals(ratios_array)
  return map_array(ratios_array, musicutil.ratio_to_interval)
end

return musicutil
