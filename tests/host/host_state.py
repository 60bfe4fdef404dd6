#!/usr/bin/env python3
"""The looper's state chunk inside an Ardour session, as the host stored it.

  host_state.py size   VST3|LV2 SESSION_DIR LABEL
      prints the chunk's size ("[host] figure state_bytes_LABEL N");
  host_state.py values VST3|LV2 SESSION_DIR
      checks that the active loop holds the values the create step of
      ardour_host.lua set (its savedValues, in the looper's own units);
  host_state.py inject VST3|LV2 SESSION_DIR LOOPS playing|stopped
      replaces the first looper's chunk with one of LOOPS recorded loops (a
      second of a tone each, DAW Sync on, loop 1 active), keeping the saved
      global settings: a session in which loops were recorded, without an
      editor to record them.

The chunk ("YEMTSTV2", processor/state/StateChunkReader.h): magic, version,
three texts (main JSON, grid patterns, tile assignments) each as a 32-bit
byte count and UTF-8 bytes, the loop count, then per loop a 33-byte header
and its interleaved float frames; little-endian throughout.

Ardour keeps a VST3 plug-in's state in the session file (a VST3 preset in
base 64 whose component stream is the chunk and JUCE's own bytes after it)
and an LV2 plug-in's in a state folder beside it (a string property in
JUCE's own base-64 dialect).
"""
import base64
import glob
import json
import math
import os
import re
import struct
import sys

MAGIC = b"YEMTSTV2"
RATE = 48000


def fail(reason):
    print("[host] FAIL " + reason, flush=True)
    sys.exit(1)


# JUCE's MemoryBlock::toBase64Encoding: "<size>." then six bits per character,
# taken from the bytes' bits in little-endian order.
JUCE_ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
JUCE_VALUES = {c: i for i, c in enumerate(JUCE_ALPHABET)}


def juce_base64_encode(data):
    out = [str(len(data)), "."]
    chars = []
    # Three bytes are 24 bits, four characters; the last group is padded.
    padded = data + b"\0\0"
    for i in range(0, len(data), 3):
        v = padded[i] | (padded[i + 1] << 8) | (padded[i + 2] << 16)
        chars.append(JUCE_ALPHABET[v & 63] + JUCE_ALPHABET[(v >> 6) & 63] + JUCE_ALPHABET[(v >> 12) & 63]
                     + JUCE_ALPHABET[(v >> 18) & 63])
    text = "".join(chars)[:(len(data) * 8 + 5) // 6]
    out.append(text)
    return "".join(out)


def juce_base64_decode(text, limit=None):
    """The first `limit` bytes (all when None) of a JUCE base-64 text."""
    size_text, _, body = text.partition(".")
    size = int(size_text)
    if limit is not None:
        size = min(size, limit)
        body = body[:(size * 8 + 5) // 6 + 4]
    out = bytearray()
    for i in range(0, len(body), 4):
        group = body[i:i + 4]
        v = 0
        for k, c in enumerate(group):
            v |= JUCE_VALUES[c] << (6 * k)
        out += bytes([v & 255, (v >> 8) & 255, (v >> 16) & 255])
    return bytes(out[:size]), int(size_text)


def parse_head(chunk):
    """The three texts of a chunk (only its head is needed)."""
    if chunk[:8] != MAGIC:
        fail("the saved state is not a looper chunk (it starts %r)" % chunk[:8])
    version, = struct.unpack_from("<i", chunk, 8)
    offset = 12
    texts = []
    for _ in range(3 if version >= 4 else 2):
        size, = struct.unpack_from("<I", chunk, offset)
        offset += 4
        texts.append(chunk[offset:offset + size].decode("utf-8"))
        offset += size
    while len(texts) < 3:
        texts.append("")
    return texts


def tone_chunk(texts, loops, playing):
    main = json.loads(texts[0])
    saved = [entry for entry in main.get("loops", []) if isinstance(entry, dict)]
    template = dict(saved[0]) if saved else {}
    entries = []
    for number in range(1, loops + 1):
        entry = dict(template)
        entry.update({"loopNumber": number, "dawSyncEnabled": True, "volumeDb": 0.0})
        entries.append(entry)
    main["loops"] = entries
    main["activeLoopIndex"] = 0
    main["activeLoopNumber"] = 1
    head = bytearray(MAGIC + struct.pack("<i", 4))
    for text in (json.dumps(main), texts[1], texts[2]):
        data = text.encode("utf-8")
        head += struct.pack("<I", len(data)) + data
    head += struct.pack("<I", loops)
    frames = RATE
    body = bytearray()
    for number in range(1, loops + 1):
        # -12 dBFS, a different pitch per loop.
        hz = 220.0 * (1 + number / 4.0)
        body += struct.pack("<Iiiiiiii?", frames, RATE, RATE, 0, frames, 0, frames, number, playing)
        samples = [0.25 * math.sin(2 * math.pi * hz * i / RATE) for i in range(frames)]
        body += struct.pack("<%df" % (2 * frames), *[s for s in samples for _ in (0, 1)])
    return bytes(head + body)


# ardour_host.lua's savedValues (normalised there: Pan 0.75, Volume 0.9,
# Fade Time 0.25, DAW Sync 1) as the main state keeps them.
SAVED_VALUES = {"pan": 0.5, "volumeDb": -5.2, "fadeTimeSeconds": 2.5, "dawSyncEnabled": True}


def check_values(texts):
    main = json.loads(texts[0])
    loops = main.get("loops", [])
    index = main.get("activeLoopIndex", -1)
    if not isinstance(index, int) or not 0 <= index < len(loops):
        fail("the saved state names no active loop (activeLoopIndex %r)" % index)
    active = loops[index]
    wrong = []
    for key, wanted in SAVED_VALUES.items():
        value = active.get(key)
        same = value == wanted if isinstance(wanted, bool) else (
            isinstance(value, (int, float)) and abs(value - wanted) <= 1e-3)
        if not same:
            wrong.append("%s %r (set %r)" % (key, value, wanted))
    if wrong:
        fail("the saved state lost the host's values: " + ", ".join(wrong))
    print("[host] the saved state holds the host's values", flush=True)


# Where each format's chunk lives in a session.

def vst3_file(session):
    return os.path.join(session, "looper.ardour")


# Ardour keeps the component's state as a VST3 preset: "VST3", a version,
# the class id, the offset of a chunk list, the data, then the list ("List",
# a count, and per entry an id, an offset and a size).
VST3_STATE = re.compile(r'(<chunk>)([A-Za-z0-9+/=\s]*)(</chunk>)')


def vst3_read(session):
    with open(vst3_file(session)) as f:
        text = f.read()
    match = VST3_STATE.search(text)
    if match is None:
        fail("no VST3 plug-in state in the session file")
    return text, match


def vst3_preset_entries(preset):
    if preset[:4] != b"VST3":
        fail("the session's VST3 state is not a preset (it starts %r)" % preset[:4])
    list_offset, = struct.unpack_from("<q", preset, 40)
    if preset[list_offset:list_offset + 4] != b"List":
        fail("the session's VST3 state has no chunk list")
    count, = struct.unpack_from("<i", preset, list_offset + 4)
    entries = []
    for i in range(count):
        entry_id = preset[list_offset + 8 + 20 * i:list_offset + 12 + 20 * i]
        offset, size = struct.unpack_from("<qq", preset, list_offset + 12 + 20 * i)
        entries.append((entry_id, preset[offset:offset + size]))
    return entries


def vst3_preset(head, entries):
    data = bytearray()
    listed = []
    for entry_id, payload in entries:
        listed.append((entry_id, 48 + len(data), len(payload)))
        data += payload
    out = bytearray(head[:40]) + struct.pack("<q", 48 + len(data)) + data
    out += b"List" + struct.pack("<i", len(listed))
    for entry_id, offset, size in listed:
        out += entry_id + struct.pack("<qq", offset, size)
    return bytes(out)


def vst3_preset_of(session):
    _, match = vst3_read(session)
    return base64.b64decode("".join(match.group(2).split()))


def lv2_state_file(session):
    files = sorted(glob.glob(os.path.join(session, "plugins", "*", "state*", "state.ttl")),
                   key=os.path.getmtime)
    if not files:
        fail("no LV2 state in the session's plugins folder")
    return files[-1]


LV2_STATE = re.compile(r'(<https://yemt\.org/plugins/looper:StateString>\s*")([^"]*)(")')


def lv2_read(session):
    path = lv2_state_file(session)
    with open(path) as f:
        text = f.read()
    match = LV2_STATE.search(text)
    if match is None:
        fail("no looper state string in " + path)
    return path, text, match


PRIVATE_MAGIC = b"JUCEPrivateData"


def split_vst3_stream(data):
    """(the chunk, what JUCE's VST3 wrapper appends to it: eight zero
    bytes, its private data, that data's size and a magic word)."""
    if not data.endswith(PRIVATE_MAGIC):
        return data, b""
    private_size, = struct.unpack_from("<q", data, len(data) - len(PRIVATE_MAGIC) - 8)
    suffix = 8 + private_size + 8 + len(PRIVATE_MAGIC)
    return data[:-suffix], data[-suffix:]


def vst3_stream(session):
    for entry_id, payload in vst3_preset_entries(vst3_preset_of(session)):
        if entry_id == b"Comp":
            return split_vst3_stream(payload)
    fail("the session's VST3 state has no component state")


def saved_chunk(fmt, session, limit):
    """(the chunk's first bytes, its whole size)."""
    if fmt == "VST3":
        chunk, _ = vst3_stream(session)
        return chunk[:limit], len(chunk)
    _, _, match = lv2_read(session)
    return juce_base64_decode(match.group(2), limit)


def replace_chunk(fmt, session, chunk):
    if fmt == "VST3":
        _, suffix = vst3_stream(session)
        preset = vst3_preset_of(session)
        entries = [(entry_id, chunk + suffix if entry_id == b"Comp" else payload)
                   for entry_id, payload in vst3_preset_entries(preset)]
        text, match = vst3_read(session)
        encoded = base64.b64encode(vst3_preset(preset, entries)).decode("ascii")
        text = text[:match.start(2)] + encoded + text[match.end(2):]
        with open(vst3_file(session), "w") as f:
            f.write(text)
        return
    path, text, match = lv2_read(session)
    text = text[:match.start(2)] + juce_base64_encode(chunk) + text[match.end(2):]
    with open(path, "w") as f:
        f.write(text)


def main():
    command, fmt, session = sys.argv[1:4]
    if command == "size":
        _, size = saved_chunk(fmt, session, 16)
        print("[host] figure state_bytes_%s %d" % (sys.argv[4], size), flush=True)
    elif command == "values":
        head, _ = saved_chunk(fmt, session, 1 << 20)
        check_values(parse_head(head))
    elif command == "inject":
        loops, playing = int(sys.argv[4]), sys.argv[5] == "playing"
        head, _ = saved_chunk(fmt, session, 1 << 20)
        replace_chunk(fmt, session, tone_chunk(parse_head(head), loops, playing))
        print("[host] injected %d loop(s), %s" % (loops, sys.argv[5]), flush=True)
    else:
        fail("unknown command " + command)


if __name__ == "__main__":
    main()
