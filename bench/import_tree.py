#!/usr/bin/env python3
"""Song import benchmark: builds song trees and runs bench_cdgimporter on each.

Each tree holds about --files files: CD+G pairs (.cdg + .mp3, sparse files of realistic sizes),
zip packs and MP4 videos (hard links of one small fixture each), spread evenly over the
directories of a layout. For each layout it prints the first full import, an immediate re-scan
with nothing new, the peak memory, and the time `find` takes to walk the same tree.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def make_fixtures(work):
    zip_path = os.path.join(work, "fixture.zip")
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("song.cdg", bytes(24 * 300 * 180))
        z.writestr("song.mp3", os.urandom(4096))
    mp4_path = os.path.join(work, "fixture.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "1",
                    "-c:v", "libx264", "-g", "25", "-c:a", "aac", "-shortest", mp4_path], check=True)
    return zip_path, mp4_path


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def build_tree(root, files, dirs, zip_fixture, mp4_fixture):
    """Songs go round the kinds (18 pairs, one zip, one video in every 20) and fill the
    directories in order, so every tenth of the import sees the same mix."""
    kinds = []
    count = 0
    i = 0
    while count < files:
        k = i % 20
        kind = "zip" if k == 0 else "mp4" if k == 10 else "pair"
        kinds.append(kind)
        count += 2 if kind == "pair" else 1
        i += 1
    per_dir = max(1, -(-len(kinds) // dirs))
    made = 0
    for n, kind in enumerate(kinds):
        d = n // per_dir
        folder = os.path.join(root, "g%03d" % (d // 100), "d%05d" % d)
        if n % per_dir == 0:
            os.makedirs(folder, exist_ok=True)
        base = os.path.join(folder, "SC%06d-Artist %d-Title %d" % (n, n % 997, n))
        if kind == "pair":
            sparse(base + ".cdg", 24 * 300 * (150 + n % 120))
            sparse(base + ".mp3", 4_000_000)
            made += 2
        elif kind == "zip":
            os.link(zip_fixture, base + ".zip")
            made += 1
        else:
            os.link(mp4_fixture, base + ".mp4")
            made += 1
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=100_000, help="files in each tree (default 100000)")
    parser.add_argument("--layouts", default="100,10000,50000", help="directory counts, comma-separated")
    parser.add_argument("--bench", default=os.path.join(HERE, "..", "build", "bench", "bench_cdgimporter"),
                        help="the built bench_cdgimporter")
    parser.add_argument("--work", default=None, help="folder for the trees (default: a new temporary folder)")
    args = parser.parse_args()

    bench = os.path.abspath(args.bench)
    if not os.access(bench, os.X_OK):
        sys.exit("build first (./scripts/build): %s not found" % bench)
    work = args.work or tempfile.mkdtemp(prefix="tunemill-import-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        zip_fixture, mp4_fixture = make_fixtures(work)
        for dirs in [int(x) for x in args.layouts.split(",")]:
            root = os.path.join(work, "tree-%d" % dirs)
            shutil.rmtree(root, ignore_errors=True)
            started = time.monotonic()
            made = build_tree(root, args.files, dirs, zip_fixture, mp4_fixture)
            print("== %d files in %d directories (built in %.1f s)" % (made, dirs, time.monotonic() - started),
                  flush=True)
            subprocess.run(["sync"], check=False)
            started = time.monotonic()
            subprocess.run(["find", root, "-type", "f"], stdout=subprocess.DEVNULL, check=True)
            find_seconds = time.monotonic() - started
            print("find: %.3f s" % find_seconds, flush=True)
            db = os.path.join(work, "bench-%d.db" % dirs)
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(db + suffix):
                    os.remove(db + suffix)
            out = subprocess.run([bench, root, db, str(made)], check=True, capture_output=True, text=True).stdout
            print(out, end="")
            for line in out.splitlines():
                if line.startswith("re-scan"):
                    rescan = float(line.split(":")[1].split()[0])
                    print("re-scan / find: %.1fx" % (rescan / find_seconds if find_seconds > 0 else 0))
            print(flush=True)
            shutil.rmtree(root, ignore_errors=True)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
