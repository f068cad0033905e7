#!/usr/bin/env python3
"""Crash safety of the running program: the show of show-night.py, killed with SIGKILL at random
moments (mid-import, mid-accept, mid-song, mid-chat) and started again each time.

After every kill the song library is read as the killed program left it and checked:
PRAGMA integrity_check, every request the server answered with success is there exactly once
(waiting or in its singer's queue), every request the remote accepted is in a queue, no queue
entry seen before the kill is gone, the rotation has one place a singer, the restarted program
shows the rotation in the order the file holds, no temporary files pile up, and the lock file the
killed copy left does not block the start.

    bench/show-crash.py                  # 50 kills
    bench/show-crash.py --kills 10
"""

import argparse
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import showlib  # noqa: E402

MOMENTS = ("import", "accept", "song", "chat")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kills", type=int, default=50)
    showlib.add_common_arguments(parser, seed=2222)
    args = parser.parse_args()
    with showlib.ShowRun("tunemill-crash-", args) as run:
        program, stage, song_files = run.program, run.stage, run.song_files

        answered = []          # (singer name, song id) the phones were told were saved
        accepted = []          # (singer name, artist, title) the remote was told were queued
        asked = set()
        to_drop = list(song_files)
        counts = {m: 0 for m in MOMENTS}
        failed_restarts = lost_total = doubled_total = accepted_lost = queue_lost = 0
        rotation_bad = order_changed = integrity_bad = 0
        temp_counts = []
        restart_times = []
        problems = []
        known_queue = set()

        def song_ids():
            with program.db() as con:
                return [r[0] for r in con.execute("SELECT id FROM songs WHERE category = 'karaoke'")]

        for kill in range(args.kills + 1):
            took = program.start()
            if took is None:
                failed_restarts += 1
                out = open(os.path.join(run.work, f"program-{program.starts}.out")).read()[-400:]
                problems.append(f"start {program.starts} failed: {out!r}")
                program.kill()
                took = program.start()
                if took is None:
                    print("The program does not start any more; stopping")
                    break
            restart_times.append(took)
            if kill == args.kills:
                break
            # The rotation as the restarted program shows it against the file it opened.
            kj = showlib.Kj(program.port + 1)
            _, overview = kj.call("GET", "/kj/api/overview")
            shown = [r["name"] for r in overview.get("rotation", [])]
            with program.db() as con:
                on_file = [r[3] for r in showlib.library_state(con)["rotation"]]
            if shown != on_file:
                order_changed += 1
                problems.append(f"after start {program.starts} the rotation shows {shown[:6]} but holds {on_file[:6]}")
            temp_counts.append(len(showlib.leftover_temp_files(program)))

            moment = MOMENTS[kill % len(MOMENTS)] if kill < 2 * len(MOMENTS) else random.choice(MOMENTS)
            if moment == "import" and not to_drop:
                moment = "accept"
            counts[moment] += 1
            # A dropped song waits out the folder watcher's 3 s settling time before it is read.
            delay = random.uniform(2.8, 4.5) if moment == "import" else random.uniform(0.2, 2.5)
            dropped = False
            phones = showlib.Phones(program.port, args.singers)
            killed = threading.Event()

            def killer():
                time.sleep(delay)
                program.kill()
                killed.set()

            # Requests to work on: for accepts, a few sent before the clock starts.
            ids = song_ids()

            def new_request():
                for _ in range(50):
                    singer = random.randrange(args.singers)
                    song = random.choice(ids)
                    if (singer, song) not in asked:
                        asked.add((singer, song))
                        return singer, song
                return None

            def send_request(pause):
                pick = new_request() if ids else None
                if pick:
                    phones.request(*pick, with_account=False)
                time.sleep(pause)

            if moment == "accept" and ids:
                for _ in range(8):
                    pick = new_request()
                    if pick:
                        phones.request(*pick, with_account=False)
            threading.Thread(target=killer, daemon=True).start()
            try:
                while not killed.is_set():
                    if moment == "import":
                        if not dropped:
                            for files in to_drop[:10]:
                                showlib.drop_song(stage, program.songs, files)
                            del to_drop[:10]
                            dropped = True
                        # Requests keep coming while the folder is read.
                        send_request(0.05)
                    elif moment == "accept":
                        _, overview = kj.call("GET", "/kj/api/overview")
                        done = []
                        try:
                            kj.accept_waiting(overview, done)
                        finally:
                            accepted.extend((r["singer"], r["artist"], r["title"]) for r in done)
                        send_request(0.02)
                    elif moment == "song":
                        _, overview = kj.call("GET", "/kj/api/overview")
                        waiting = [r for r in overview.get("rotation", []) if r.get("waiting", 0) > 0]
                        if waiting:
                            kj.ok("/kj/api/playback/next", {"rotationId": waiting[0]["rotationId"]})
                            time.sleep(random.uniform(0.1, 0.8))
                            kj.ok("/kj/api/playback/volume", {"volume": random.randint(30, 100)})
                        else:
                            kj.ok("/kj/api/playback/bgskip")
                            time.sleep(0.2)
                    else:
                        singer = random.randrange(args.singers)
                        token = phones.sign_in(singer)
                        if token:
                            phones.call(singer, "POST", "/api/chat/send",
                                        {"token": token, "message": f"song please {random.random():.3f}"})
                            if ids:
                                phones.call(singer, "POST", "/api/favorites",
                                            {"token": token, "songId": random.choice(ids)})
                            kj.ok("/kj/api/chat/reply", {"accountId": 1, "message": "ok"})
            except (OSError, showlib.http.client.HTTPException):
                pass  # the program dies under the calls by design
            except Exception as error:
                if not killed.is_set():
                    problems.append(f"kill {kill}: {type(error).__name__}: {error}")
            killed.wait(10)
            answered.extend(phones.answered)

            # The file as the killed program left it.
            with program.db() as con:
                state = showlib.library_state(con)
            if state["integrity"] != "ok":
                integrity_bad += 1
                problems.append(f"kill {kill} ({moment}): integrity_check {state['integrity']}")
            lost, doubled = showlib.lost_and_doubled(answered, state)
            lost_total = max(lost_total, len(lost))
            doubled_total = max(doubled_total, len(doubled))
            if lost or doubled:
                problems.append(f"kill {kill} ({moment}): lost {lost[:3]}, doubled {doubled[:3]}")
            queue_ids = {q[3] for q in state["queued"]}
            gone = known_queue - queue_ids
            if gone:
                queue_lost += len(gone)
                problems.append(f"kill {kill} ({moment}): queue entries gone: {sorted(gone)[:5]}")
            known_queue |= queue_ids
            rotation = showlib.rotation_problems(state)
            if rotation:
                rotation_bad += 1
                problems.append(f"kill {kill} ({moment}): {rotation}")
            # Accepted requests: by singer and the song's artist and title.
            with program.db() as con:
                queued_titles = {(r[0], r[1], r[2]) for r in con.execute(
                    "SELECT s.name, so.artist, so.title FROM singer_queue q JOIN singers s ON s.id = q.singer_id "
                    "JOIN songs so ON so.id = q.song_id")}
            missing = [a for a in accepted if a not in queued_titles]
            accepted_lost = max(accepted_lost, len(missing))
            print(f"  kill {kill + 1:2d} {moment:6s} after {delay:.1f} s: restart {took:.1f} s, "
                  f"{len(answered)} answered, {len(accepted)} accepted, {len(queue_ids)} queued, "
                  f"{state['played']} played, {len(state['songs'])} songs, lost {len(lost)}, doubled {len(doubled)}",
                  flush=True)

        # Songs dropped while the program was down are read at the folder's next change.
        dropped_songs = args.songs - len(to_drop)
        settle = os.path.join(program.songs, "settle.txt")
        open(settle, "w").close()
        for _ in range(600):
            with program.db() as con:
                if len(showlib.library_state(con)["songs"]) >= dropped_songs:
                    break
            time.sleep(0.1)
        os.remove(settle)
        with program.db() as con:
            state = showlib.library_state(con)
        song_doubles = showlib.song_doubles(state)
        program.quit()
        print()
        print(f"Kills: {sum(counts.values())} ({', '.join(f'{n} mid-{m}' for m, n in counts.items())})")
        print(f"  failed restarts:            {failed_restarts} (longest start {max(restart_times):.1f} s)")
        print(f"  integrity_check not ok:     {integrity_bad}")
        print(f"  requests answered:          {len(answered)}; lost {lost_total}, doubled {doubled_total}")
        print(f"  requests accepted:          {len(accepted)}; missing from the queues {accepted_lost}")
        print(f"  queue entries lost:         {queue_lost}")
        print(f"  rotation broken:            {rotation_bad}; shown out of order after a start {order_changed}")
        print(f"  songs in the library:       {len(state['songs'])} of {dropped_songs} dropped; "
              f"doubled {len(song_doubles)}")
        print(f"  temporary files left:       {temp_counts[0] if temp_counts else 0} at first, "
              f"{max(temp_counts) if temp_counts else 0} at most, {temp_counts[-1] if temp_counts else 0} at the end")
        for problem in problems[:20]:
            print("  ! " + problem)
        songs_lost = dropped_songs - len(state["songs"])
        print(f"  songs lost:                 {max(songs_lost, 0)}")
        good = not (failed_restarts or integrity_bad or lost_total or doubled_total or accepted_lost or queue_lost
                    or rotation_bad or order_changed or song_doubles or songs_lost > 0)
        print("  targets:                    " + ("met" if good else "NOT met"))
        return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
