#!/usr/bin/env bash
# Usage: install-deps.test.sh <scripts/install-deps> <tests/web>
# Runs install-deps in a copy of its folder against stand-in commands: a user who is not root with
# and without sudo, a failing apt-get, and an npm registry behind a dead proxy on loopback. Checks
# what it says and how it exits; touches nothing outside its own temporary folder.
set -uo pipefail
script=$1
web=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tunemill-install-deps-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

# A tree like the project's: the script, its package list and the browser tests' npm files.
mkdir -p "$work/tree/scripts" "$work/tree/tests/web" "$work/bin" "$work/home"
cp "$script" "$(dirname "$script")/debian-packages.txt" "$work/tree/scripts/"
cp "$web/package.json" "$web/package-lock.json" "$work/tree/tests/web/"

# Stand-ins: dpkg-query reports the packages named in STUB_MISSING as not installed, id answers
# STUB_UID, apt-get and sudo write what they were asked into calls.log. sudo is only on the PATH
# of the runs that name $work/sudo-bin.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/bash
for name in $STUB_MISSING; do [ "${!#}" = "$name" ] && exit 1; done
printf 'install ok installed'
STUB
cat > "$work/bin/id" <<'STUB'
#!/bin/bash
echo "$STUB_UID"
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $*" >> "$STUB_LOG"
[ "$1" = install ] && [ -n "${STUB_APT_FAILS:-}" ] && { echo "E: Unable to locate package $STUB_MISSING"; exit 100; }
exit 0
STUB
mkdir -p "$work/sudo-bin"
cat > "$work/sudo-bin/sudo" <<'STUB'
#!/bin/bash
echo "sudo $*" >> "$STUB_LOG"
exec "$@"
STUB
chmod +x "$work/bin/"* "$work/sudo-bin/sudo"
for tool in dirname tr grep env node npm; do
  real=$(command -v "$tool") && [ "${real:0:1}" = / ] && ln -s "$real" "$work/bin/$tool"
done

# run <name> <set> VAR=value...: runs the copy with only the stand-ins and a few tools on PATH.
run() {
  local name=$1 set=$2
  shift 2
  rm -f "$work/calls.log"
  out=$(env -i PATH="$work/bin" HOME="$work/home" TMPDIR="$work" STUB_LOG="$work/calls.log" \
        STUB_UID=1000 STUB_MISSING= npm_config_cache="$work/npm-cache" npm_config_update_notifier=false \
        "$@" "$BASH" "$work/tree/scripts/install-deps" "$set" 2>&1)
  rc=$?
  calls=$(cat "$work/calls.log" 2>/dev/null)
  current=$name
}
check() {
  if "$@"; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    printf 'FAIL %s: %s\n  exit %s, it said:\n%s\n  stand-ins called:\n%s\n' "$current" "$*" "$rc" "$out" "$calls"
  fi
}
says() { grep -qF -- "$1" <<< "$out"; }
called() { grep -qF -- "$1" <<< "$calls"; }

run "not root, no sudo" program STUB_MISSING=fonts-symbola
check [ "$rc" -ne 0 ]
check says "these Debian packages are missing: fonts-symbola"
check says "this user is not root and there is no sudo to install them. Run as root:"
check says "  apt-get update && apt-get install -y --no-install-recommends fonts-symbola"
check [ -z "$calls" ]

run "not root, with sudo" program STUB_MISSING="fonts-symbola libzip-dev" PATH="$work/sudo-bin:$work/bin"
check [ "$rc" -eq 0 ]
check says "Installing: libzip-dev fonts-symbola"
check called "sudo apt-get update -qq"
check called "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libzip-dev fonts-symbola"

run "root, apt-get fails" program STUB_UID=0 STUB_MISSING=fonts-symbola STUB_APT_FAILS=1
check [ "$rc" -ne 0 ]
check says "E: Unable to locate package fonts-symbola"
check says "the Debian package step failed: 'apt-get install' exited with 100 while installing fonts-symbola"
check called "apt-get update -qq"
check [ "$(grep -c sudo <<< "$calls")" -eq 0 ]

run "root, nothing missing" program STUB_UID=0
check [ "$rc" -eq 0 ]
check [ -z "$out$calls" ]

# The registry, and the proxy in front of it, on a loopback port nothing listens on; one try.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
run "registry unreachable" tests STUB_UID=0 https_proxy="http://127.0.0.1:$port" \
  npm_config_registry="http://127.0.0.1:$port/" npm_config_fetch_retries=0
check [ "$rc" -ne 0 ]
check says "installing the browser tests' npm driver (playwright-core, pinned by tests/web/package-lock.json) from http://127.0.0.1:$port/ failed."
check says "proxy settings in effect: https_proxy=http://127.0.0.1:$port"
check says "npm's own messages:"
check says "ECONNREFUSED"
check [ ! -d "$work/tree/tests/web/node_modules/playwright-core" ]

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
