#!/usr/bin/env python3
"""Writes a desk host add-on archive of about the given size in MB (default 100) to the given
path: the three host files, a manifest, and many files of mixed text and random bytes, so that
Brotli at quality 5 keeps it near that size. Prints its SHA-256 and length."""
import hashlib
import io
import json
import random
import sys
import tarfile

import brotli


def main():
    out = sys.argv[1]
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rng = random.Random(1)
    files = {
        "node": b"#!/bin/sh\n",
        "scripts/desktop-host.mjs": b"console.log('host');\n",
        "web/index.html": b"<!doctype html>\n",
    }
    total = 0
    n = 0
    while total < megabytes * 1_000_000:
        size = rng.randint(20_000, 600_000)
        data = rng.randbytes(size // 2) + (b"export const value = %d;\n" % n) * (size // 50)
        files[f"web/assets/{n // 100}/chunk-{n}.js"] = data
        total += len(data)
        n += 1
    manifest = {"kind": "orvane-desktop-resources",
                "files": {name: hashlib.sha256(data).hexdigest() for name, data in files.items()}}
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, data in list(files.items()) + [("bundle-manifest.json", json.dumps(manifest).encode())]:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    packed = brotli.compress(raw.getvalue(), quality=5)
    with open(out, "wb") as f:
        f.write(packed)
    print(hashlib.sha256(packed).hexdigest(), len(packed))


if __name__ == "__main__":
    main()
