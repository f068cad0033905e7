#!/usr/bin/env python3
"""A whole show night against the real program, faster than life.

Starts build/src/app/tunemill under a temporary home on its own Xvfb display (sound to the fake
audio sink), lets it import generated songs from a watched folder, then runs the show: phones
over HTTP (accounts, searches, favourites, chat, requests, several at once, each from its own
loopback address) and the host through the KJ remote's HTTPS routes (accept requests, play
next, skip, pause, volume, break music, chat replies). At the end the song library is read and
every request answered with success must be there exactly once.

    bench/show-night.py                       # 30 singers, 200 requests, 120 songs
    bench/show-night.py --songs 40 --requests 60 --plays 40    # a short run
"""

import argparse
import os
import random
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import showlib  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--requests", type=int, default=200)
    parser.add_argument("--plays", type=int, default=120, help="songs started by the host")
    parser.add_argument("--phones", type=int, default=6, help="phones talking at once")
    parser.add_argument("--skip-share", type=float, default=0.4, help="share of songs skipped after a second")
    parser.add_argument("--minutes", type=float, default=20, help="the show stops after this long at most")
    showlib.add_common_arguments(parser, seed=22)
    args = parser.parse_args()
    with showlib.ShowRun("tunemill-night-", args) as run:
        program, stage, song_files = run.program, run.stage, run.song_files
        took = program.start()
        if took is None:
            sys.exit("The program did not come up")
        print(f"Program up in {took:.1f} s (pid {program.proc.pid})")

        memory = []   # (seconds since start, kB)
        show_began = time.monotonic()
        stop = threading.Event()

        def sample_memory():
            while not stop.is_set():
                kb = program.rss_kb()
                if kb:
                    memory.append((time.monotonic() - show_began, kb))
                stop.wait(1.0)

        sampler = threading.Thread(target=sample_memory, daemon=True)
        sampler.start()
        probe = showlib.StallProbe(program.port)
        probe.start()

        # Songs arrive in the watched folder ten at a time while the phones start.
        def import_songs():
            for n, files in enumerate(song_files):
                showlib.drop_song(stage, program.songs, files)
                if n % 10 == 9:
                    time.sleep(1.0)

        importer = threading.Thread(target=import_songs, daemon=True)
        importer.start()

        def song_ids():
            with program.db() as con:
                return [r[0] for r in con.execute("SELECT id FROM songs WHERE category = 'karaoke' ORDER BY id")]

        phones = showlib.Phones(program.port, args.singers)
        asked = {s: set() for s in range(args.singers)}
        asked_lock = threading.Lock()

        def phone_job(n):
            singer = n % args.singers
            for _ in range(600):
                ids = song_ids()
                if ids:
                    break
                time.sleep(0.1)
            with asked_lock:
                choices = [i for i in ids if i not in asked[singer]] or ids
                song = random.choice(choices)
                asked[singer].add(song)
            time.sleep(random.uniform(0.0, 0.5))
            phones.request(singer, song, with_account=singer % 3 != 2)

        pool = ThreadPoolExecutor(args.phones)
        # The requests are spread over the show: the first third at once, the rest trickling in.
        first = args.requests // 3
        futures = [pool.submit(phone_job, n) for n in range(first)]

        def trickle():
            for n in range(first, args.requests):
                if stop.is_set():
                    return
                futures.append(pool.submit(phone_job, n))
                time.sleep(0.6)

        trickler = threading.Thread(target=trickle, daemon=True)
        trickler.start()

        kj = showlib.Kj(program.port + 1)
        plays = skips = pauses = accepted = declined_none = remote_failures = chat_replies = 0
        background_toggles = 0
        song_started = None
        skip_this = False
        paused_at = None
        deadline = show_began + args.minutes * 60
        crashed = False
        last_report = time.monotonic()
        while time.monotonic() < deadline:
            if not program.alive():
                crashed = True
                break
            status, overview = kj.call("GET", "/kj/api/overview")
            if status != 200:
                remote_failures += 1
                time.sleep(0.2)
                continue
            done = []
            remote_failures += kj.accept_waiting(overview, done)
            accepted += len(done)
            if overview.get("unansweredChats", 0) and random.random() < 0.3:
                _, chats = kj.call("GET", "/kj/api/chats")
                for chat in chats.get("chats", [])[:2]:
                    if kj.ok("/kj/api/chat/reply", {"accountId": chat["accountId"], "message": "Coming up!"})[0]:
                        chat_replies += 1

            _, playback = kj.call("GET", "/kj/api/playback")
            playing = playback.get("playing", False)
            if not playing and plays < args.plays:
                waiting = [r for r in overview.get("rotation", []) if r.get("waiting", 0) > 0]
                if waiting:
                    if random.random() < 0.3:
                        kj.ok("/kj/api/playback/bgskip")
                    ok, reply = kj.ok("/kj/api/playback/next", {"rotationId": waiting[0]["rotationId"]})
                    if ok:
                        plays += 1
                        # Until the song reports playing, another "next" would cut it short.
                        for _ in range(50):
                            if kj.call("GET", "/kj/api/playback")[1].get("playing"):
                                break
                            time.sleep(0.1)
                        song_started = time.monotonic()
                        skip_this = random.random() < args.skip_share
                        kj.ok("/kj/api/playback/volume", {"volume": random.randint(40, 100)})
                    else:
                        remote_failures += 1
                elif plays > 0 and random.random() < 0.05:
                    background_toggles += 1
                    kj.ok("/kj/api/playback/bgmusic", {"enabled": False})
                    kj.ok("/kj/api/playback/bgmusic", {"enabled": True})
                    kj.ok("/kj/api/playback/bgvolume", {"volume": random.randint(20, 60)})
            elif playing and song_started is not None:
                running = time.monotonic() - song_started
                if paused_at is not None and time.monotonic() - paused_at > 0.4:
                    kj.ok("/kj/api/playback/pause")
                    paused_at = None
                elif paused_at is None and 0.3 < running < 0.8 and random.random() < 0.1:
                    if kj.ok("/kj/api/playback/pause")[0]:
                        pauses += 1
                        paused_at = time.monotonic()
                elif skip_this and running > 1.0 and paused_at is None:
                    if kj.ok("/kj/api/playback/stop")[0]:
                        skips += 1
                    skip_this = False
            if plays >= args.plays and not playing and all(f.done() for f in futures) \
                    and not trickler.is_alive() and not overview.get("requests"):
                break
            if time.monotonic() - last_report > 15:
                last_report = time.monotonic()
                print(f"  {last_report - show_began:5.0f} s: {plays} played, {accepted} accepted, "
                      f"{len(phones.answered)} requests answered, {program.rss_kb() // 1024} MB")
            time.sleep(0.15)

        stop.set()
        pool.shutdown(wait=True)
        probe.stop.set()
        probe.join(15)
        sampler.join(5)
        crashed = crashed or not program.alive()
        show_seconds = time.monotonic() - show_began

        with program.db() as con:
            state = showlib.library_state(con)
        lost, doubled = showlib.lost_and_doubled(phones.answered, state)
        rotation = showlib.rotation_problems(state)
        song_doubles = showlib.song_doubles(state)
        exit_code = program.quit()

        def at(fraction):
            if not memory:
                return 0
            return memory[min(len(memory) - 1, int(len(memory) * fraction))][1] // 1024

        quarter = max(1, len(memory) // 4)
        first_q = sum(kb for _, kb in memory[:quarter]) / quarter if memory else 0
        last_q = sum(kb for _, kb in memory[-quarter:]) / quarter if memory else 0
        growth_means = (last_q - first_q) / first_q * 100 if first_q else 0
        # The first quarter holds the warm-up (the library import, the first song's pipeline and
        # video sinks); from its end on, memory that keeps growing is what a night would feel.
        mark = memory[quarter - 1][1] if memory else 0
        growth = (last_q - mark) / mark * 100 if mark else 0

        print()
        print(f"Show of {show_seconds:.0f} s")
        print(f"  songs imported:          {len(state['songs'])} of {args.songs} (doubled: {len(song_doubles)})")
        print(f"  songs played:            {state['played']} marked played ({plays} started, {skips} skipped, "
              f"{pauses} paused)")
        print(f"  requests answered:       {len(phones.answered)} of {args.requests} sent "
              f"({phones.refused} refused, {phones.errors} connection errors)")
        print(f"  requests accepted:       {accepted}")
        print(f"  favourites, chats:       {phones.favourites}, {phones.chats} ({chat_replies} KJ replies)")
        print(f"  remote calls refused:    {remote_failures}")
        print(f"  lost requests:           {len(lost)} {lost[:5] if lost else ''}")
        print(f"  doubled requests:        {len(doubled)} {doubled[:5] if doubled else ''}")
        print(f"  rotation problems:       {len(rotation)} {rotation[:3] if rotation else ''}")
        print(f"  integrity_check:         {state['integrity']}")
        print(f"  crashes:                 {1 if crashed else 0} (exit after SIGTERM: {exit_code})")
        print(f"  longest stall (phones):  {probe.longest_ms:.0f} ms over {probe.samples} probes "
              f"({probe.failures} failed); slowest at " +
              ", ".join(f"{at_s:.0f} s ({ms:.0f} ms)" for ms, at_s in probe.slowest))
        print(f"  resident memory:         start {at(0)} MB, first quarter's end {mark // 1024} MB, middle {at(0.5)} MB, "
              f"end {at(0.999)} MB")
        print(f"  memory growth:           {growth:+.1f}% from the first quarter's end to the last quarter "
              f"(mean of the first quarter to mean of the last: {growth_means:+.1f}%)")
        good = (not lost and not doubled and not rotation and not crashed and state["integrity"] == "ok"
                and growth < 10 and probe.longest_ms <= 250)
        print("  targets:                 " + ("met" if good else "NOT met"))
        return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
