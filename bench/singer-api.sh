#!/usr/bin/env bash
# Load test of the singer routes: the test server program over a library of 100,000 songs,
# driven by wrk at 50 connections. Prints requests per second, latency percentiles and the
# longest time the server's event loop was blocked.
#
#   bench/singer-api.sh                 # 20 s a run, three runs
#   DURATION=5s SONGS=20000 bench/singer-api.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
server="$top/build/tests/web/tunemill_test_server"
duration=${DURATION:-20s}
songs=${SONGS:-100000}
connections=${CONNECTIONS:-50}
[ -x "$server" ] || { echo "Build first: ./scripts/build" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (Debian package wrk)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Twenty singers in the rotation, each with three songs queued.
python3 - "$songs" > "$work/fixture.json" <<'PY'
import json, sys
songs = int(sys.argv[1])
rotation = [{"name": f"Singer {i}", "queue": [i * 3 + 1, i * 3 + 2, i * 3 + 3]} for i in range(20)]
print(json.dumps({"generatedSongs": songs, "rotation": rotation}))
PY

mkdir -p "$work/home"
echo "Filling a library of $songs songs..."
coproc SERVER { HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    exec "$server" --db "$work/tunemill.db" --fixture "$work/fixture.json" --no-tls 2>"$work/server.log"; }
read -r first <&"${SERVER[0]}"
port=$(sed -E 's/.*"port":([0-9]+).*/\1/' <<<"$first")
base="http://127.0.0.1:$port"
echo "Server on $base"
# The fixture filled the library through a connection of its own: the first search reads the
# library into the search index (as after any other program's writes). Do that before measuring.
curl -s -o /dev/null "$base/api/songs?q=warm"

# The longest the server's event loop was blocked since the last call, in ms.
loop_block() {
    echo '{"stats": true}' >&"${SERVER[1]}"
    local stats
    read -r stats <&"${SERVER[0]}"
    sed -E 's/.*"maxLatenessMs":([0-9.]+).*/\1/' <<<"$stats"
}

run() {
    local title=$1 path=$2
    echo
    echo "== $title: GET $path, $connections connections, $duration"
    loop_block >/dev/null
    wrk -t4 -c"$connections" -d"$duration" --latency "$base$path" | sed -n '/Latency Distribution/,$p'
    echo "  Event loop blocked at most $(loop_block) ms (target: 250 ms)"
}
run "Rotation" "/api/rotation"
run "Search, many hits" "/api/songs?q=love"
run "Search, two words" "/api/songs?q=night%20song"
# Last, because requests still queued when wrk stops are answered after it.
run "Search, no hits (full scan)" "/api/songs?q=zzzzqx"

echo '{"quit": true}' >&"${SERVER[1]}"
wait "$SERVER_PID" 2>/dev/null || true
