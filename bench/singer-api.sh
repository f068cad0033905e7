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

run() {
    local title=$1 path=$2
    echo
    echo "== $title: GET $path, $connections connections, $duration"
    wrk -t4 -c"$connections" -d"$duration" --latency "$base$path" | sed -n '/Latency Distribution/,$p'
}
run "Rotation" "/api/rotation"
run "Search, many hits" "/api/songs?q=love"
run "Search, no hits (full scan)" "/api/songs?q=zzzzqx"
run "Search, two words" "/api/songs?q=night%20song"

echo '{"stats": true}' >&"${SERVER[1]}"
read -r stats <&"${SERVER[0]}"
echo
echo "== Event loop: $stats (longest block of the GUI thread in ms, 20 ms timer ticks)"
echo '{"quit": true}' >&"${SERVER[1]}"
wait "$SERVER_PID" 2>/dev/null || true
