#!/usr/bin/env python3
"""Rewrites the byte arrays of JUCE's generated BinaryData*.cpp files as
string literals: the compiler reads an array of five million numbers in
about twelve seconds, the same bytes as one literal in half a second.

    binary_data_literals.py FILE...

Each "{ 82,73,70,... }" initialiser of a "temp_binary_data_N[]" array becomes
"\\122\\111\\106..." (three-digit octal escapes, so that no escape runs into
the next character). The literal's closing NUL makes the array one byte
longer; the sizes the header names are unchanged. Files without such an
array are left as they are.
"""
import os
import re
import sys

ARRAY = re.compile(r"(static const unsigned char temp_binary_data_\d+\[\] =\s*)\{([0-9,\s]*)\};")
ESCAPES = ["\\%03o" % b for b in range(256)]
BYTES_PER_LINE = 256


def as_literal(numbers):
    data = [int(n) for n in numbers.replace("\n", "").split(",") if n.strip()]
    if any(b > 255 for b in data):
        raise ValueError("not a byte array")
    lines = []
    for start in range(0, len(data), BYTES_PER_LINE):
        lines.append('"' + "".join(ESCAPES[b] for b in data[start : start + BYTES_PER_LINE]) + '"')
    return "\n".join(lines) if lines else '""'


def rewrite(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rewritten, count = ARRAY.subn(lambda m: m.group(1) + as_literal(m.group(2)) + ";", text)
    if count == 0:
        return
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(rewritten)
    os.replace(temporary, path)


for file_path in sys.argv[1:]:
    rewrite(file_path)
