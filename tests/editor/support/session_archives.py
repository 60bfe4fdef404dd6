#!/usr/bin/env python3
"""Archives made by an independent zip writer (Python's zipfile) for the
session archive tests: good ones, and the hostile table.

usage: session_archives.py make KIND OUT.zip
       session_archives.py inspect ARCHIVE.zip OUTDIR   (lists entries, extracts the WAVs)
"""
import json
import struct
import sys
import zipfile

RATE = 48000


def wav_pcm16_mono(frames):
    data = b"".join(struct.pack("<h", (i * 37) % 2000 - 1000) for i in range(frames))
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", len(data)) + data)


def wav_float_stereo(frames, declared=None):
    data = b"".join(struct.pack("<ff", i / frames, -i / frames) for i in range(frames))
    size = len(data) if declared is None else declared
    return (b"RIFF" + struct.pack("<I", (36 + size) & 0xFFFFFFFF) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 3, 2, RATE, RATE * 8, 8, 32) + b"data" + struct.pack("<I", size) + data)


def engine(frames, **over):
    e = {"loopEndFrame": frames, "loopStartFrame": 0, "recordedEndFrame": frames,
         "recordedStartFrame": 0, "sampleRateHz": RATE, "sourceSampleRateHz": RATE}
    e.update(over)
    return e


def write(out, entries, manifest, global_state=None):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
        if global_state is not None:
            z.writestr("session_global.json", json.dumps(global_state))
        if manifest is not None:
            z.writestr("manifest.json", manifest if isinstance(manifest, str) else json.dumps(manifest))


def loop_entries(k, wav, eng, ui):
    stem = "loops/%03d" % k
    return [(stem + ".wav", wav), (stem + ".json", json.dumps({"engine": eng, "ui": ui}))], \
        {"index": k, "loopNumber": k + 1, "wavPath": stem + ".wav", "jsonPath": stem + ".json"}


def good(out, schema=2, frames=4800):
    entries, items = [], []
    # loop 0: 16-bit mono, loop number 5 in its ui; loop 1: float stereo, recording when saved
    for k, (wav, ui) in enumerate([(wav_pcm16_mono(frames), {"loopNumber": 5, "volumeDb": -3.5, "pan": 0.25}),
                                   (wav_float_stereo(frames), {"isRecording": True, "isPlaying": True})]):
        e, item = loop_entries(k, wav, engine(frames), ui)
        entries += e
        items.append(item)
    write(out, entries, {"schemaVersion": schema, "loops": items, "selectedLoopIndex": 1},
          {"lengthQuantizeMode": 2, "inputDb": -4.0})


def hostile(kind, out):
    frames = 4800
    if kind == "missing_manifest":
        e, _ = loop_entries(0, wav_float_stereo(frames), engine(frames), {})
        write(out, e, None)
    elif kind == "schema3":
        e, item = loop_entries(0, wav_float_stereo(frames), engine(frames), {})
        write(out, e, {"schemaVersion": 3, "loops": [item]})
    elif kind == "schema_string":
        write(out, [], {"schemaVersion": "2", "loops": []})
    elif kind == "manifest_not_json":
        write(out, [], "{\"schemaVersion\": 2, \"loops\": [")
    elif kind == "bad_wav_everywhere":
        entries, items = [], []
        bad = [b"RIFF\x00\x00\x00\x00WAVE", b"not audio at all", wav_float_stereo(16)[:50]]
        for k, wav in enumerate(bad):
            e, item = loop_entries(k, wav, engine(16), {})
            entries += e
            items.append(item)
        write(out, entries, {"schemaVersion": 2, "loops": items})
    elif kind == "huge_declared":
        # A 60-byte header that claims almost 4 GB of samples, and an engine
        # object that claims as many frames.
        wav = wav_float_stereo(2, declared=0xFFFFFF00)
        e, item = loop_entries(0, wav, engine(0x1FFFFFE0), {})
        write(out, e, {"schemaVersion": 2, "loops": [item]})
    elif kind == "numbers_1e300":
        e, item = loop_entries(0, wav_float_stereo(frames),
                               {"loopEndFrame": 1e300, "loopStartFrame": 0, "recordedEndFrame": 1e300,
                                "recordedStartFrame": 0, "sampleRateHz": 1e300}, {"volumeDb": 1e300})
        item["loopNumber"] = 1e300
        write(out, e, {"schemaVersion": 2, "loops": [item], "selectedLoopIndex": 1e300})
    elif kind == "bad_paths":
        items = []
        entries = []
        for k, name in enumerate(["../../escape", "/etc/absolute"]):
            entries += [(name + ".wav", wav_float_stereo(16)), (name + ".json", json.dumps({"engine": engine(16), "ui": {}}))]
            items.append({"wavPath": name + ".wav", "jsonPath": name + ".json"})
        items.append({"wavPath": "../missing.wav", "jsonPath": "/missing.json"})
        write(out, entries, {"schemaVersion": 2, "loops": items})
    elif kind == "zip_bomb":
        # 400 MB of zeros deflate to about 400 KB.
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            header = wav_float_stereo(0, declared=400 * 1024 * 1024)
            with z.open("loops/000.wav", "w", force_zip64=True) as f:
                f.write(header)
                block = bytes(1 << 20)
                for _ in range(400):
                    f.write(block)
            z.writestr("loops/000.json", json.dumps({"engine": engine(50 * 1024 * 1024), "ui": {}}))
            with z.open("session_global.json", "w", force_zip64=True) as f:
                f.write(b"{\"a\": \"")
                for _ in range(64):
                    f.write(b" " * (1 << 20))
                f.write(b"\"}")
            z.writestr("manifest.json", json.dumps({"schemaVersion": 2, "loops": [
                {"wavPath": "loops/000.wav", "jsonPath": "loops/000.json"}]}))
    else:
        raise SystemExit("unknown kind " + kind)


def inspect(archive, outdir):
    with zipfile.ZipFile(archive) as z:
        bad = z.testzip()
        if bad is not None:
            raise SystemExit("corrupt entry " + bad)
        for info in z.infolist():
            print(info.filename, info.compress_type)
            if info.filename.endswith(".wav"):
                z.extract(info, outdir)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        kind, out = sys.argv[2], sys.argv[3]
        if kind == "good":
            good(out)
        elif kind == "good_schema1":
            good(out, schema=1)
        elif kind == "truncated":
            good(out)
            data = open(out, "rb").read()
            open(out, "wb").write(data[: len(data) // 2])
        else:
            hostile(kind, out)
    elif sys.argv[1] == "inspect":
        inspect(sys.argv[2], sys.argv[3])
