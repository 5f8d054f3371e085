# Reads a JSON list of binary PGM paths on stdin and prints, as JSON, what
# ZXing decodes in each: the list of QR texts found (empty when none).
import json
import sys

import numpy as np
import zxingcpp


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P5" or fields[3] != b"255":
        raise ValueError(path + ": not an 8-bit binary PGM")
    width, height = int(fields[1]), int(fields[2])
    pixels = np.frombuffer(data, dtype=np.uint8, count=width * height, offset=pos + 1)
    return pixels.reshape((height, width))


results = []
for path in json.load(sys.stdin):
    found = zxingcpp.read_barcodes(read_pgm(path), formats=zxingcpp.BarcodeFormat.QRCode)
    results.append([r.text for r in found if r.valid])
json.dump(results, sys.stdout)
