#!/usr/bin/env python3
"""Writes the fixed folder-search corpus: 50 000 files in a three-level tree of text in
English and Russian with identifiers, a few lines of Latin-1 (invalid UTF-8) as real trees
have, large files under the 2 MiB limit, files over it, and binary files. The same seed gives
the same tree on every run."""
import os
import random
import sys

root = sys.argv[1]
rng = random.Random(20261217)
words = ("the of and to in is for buffer data read write stream value index count struct "
         "static const return int char void size_t len ptr next prev node list "
         "данные буфер поток запись чтение файл строка значение размер мир кот котёнок").split()
# Rare words: what a search is for. About one line in 150 holds one of them.
rare = "memcpy MEMCPY Memcpy frame_buffer ring_buffer render_Buffer данные_buffer".split()


def line():
    ws = [rng.choice(words) for _ in range(rng.randint(4, 14))]
    if rng.random() < 1 / 150:
        ws[rng.randrange(len(ws))] = rng.choice(rare)
    return " ".join(ws)


def text(nbytes):
    out, size = [], 0
    while size < nbytes:
        ln = line()
        out.append(ln)
        size += len(ln.encode()) + 1
    return ("\n".join(out) + "\n").encode()


count = 0
for a in range(10):
    for b in range(25):
        folder = os.path.join(root, f"d{a}", f"e{b}")
        os.makedirs(folder, exist_ok=True)
        for c in range(200):
            kind = count % 100
            path = os.path.join(folder, f"f{c:03d}.txt")
            if kind == 0 and count % 5000 == 0:
                data = text(3 * 1024 * 1024)  # over the limit
            elif kind == 1 and count % 2500 == 1:
                data = text(1536 * 1024)  # large, under the limit
            elif kind == 2:
                data = b"\x7fELF\x00\x01" + bytes(rng.getrandbits(8) for _ in range(3000))
            else:
                data = text(rng.randint(200, 6000))
                if kind == 3:
                    data += b"caf\xe9 latin-1 line with memcpy\n"
            with open(path, "wb") as f:
                f.write(data)
            count += 1
print(count)
