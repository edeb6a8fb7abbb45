#!/usr/bin/env bash
# ./scripts/run's check of who holds the ledger address, against real
# listeners on ports of their own: usage: ledger-occupant.sh LEDGER NODE
set -euo pipefail
ledger="$(readlink -f "$1")" node="$2"
source "$(dirname "$0")/../common.sh"

scratch="$(mktemp -d)"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# Starts a listener in the background; sets port and pid once it says where
# it listens (a generous bound: a hang, not a slow machine).
started() { # log
  local log="$1"
  for _ in $(seq 600); do
    port="$(sed -nE 's/.*listening on [0-9.]+:([0-9]+).*/\1/p' "$log")"
    [ -n "$port" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "listener did not start: $(cat "$log")" >&2
  exit 1
}
start_ledger() { # log args...
  local log="$1"; shift
  "$ledger" --listen 127.0.0.1:0 "$@" 2>"$log" &
  pid=$!; pids+=("$pid"); started "$log"
}

expect() { # what got want
  [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"
}

mine="$scratch/mine"

# A ledger on the user's own data folder: the window can use it.
start_ledger "$scratch/a.log" --data-dir "$mine"
expect "own ledger" "$(qy_ledger_occupant "127.0.0.1:$port" "$mine")" "ours $pid"
expect "own ledger, named localhost" "$(qy_ledger_occupant "localhost:$port" "$mine/")" "ours $pid"
# The same one, seen from a run that means another folder.
expect "another folder" "$(qy_ledger_occupant "127.0.0.1:$port" "$scratch/other")" \
  "other the ledger service pid $pid, with its data in $mine"
kill "$pid"; wait "$pid" 2>/dev/null || true
for _ in $(seq 300); do [ "$(qy_ledger_occupant "127.0.0.1:$port" "$mine")" = free ] && break; sleep 0.1; done
expect "after it stopped" "$(qy_ledger_occupant "127.0.0.1:$port" "$mine")" free

# A ledger started without --data-dir keeps its data under its own HOME.
mkdir -p "$scratch/home"
log="$scratch/b.log"
env -C "$scratch" -u XDG_DATA_HOME HOME="$scratch/home" "$ledger" --listen 127.0.0.1:0 2>"$log" &
pid=$!; pids+=("$pid"); started "$log"
ledger_pid="$pid"
expect "default folder" "$(qy_ledger_occupant "127.0.0.1:$port" "$scratch/home/.local/share/quillory-ledger")" "ours $ledger_pid"
expect "default folder, another run" "$(qy_ledger_occupant "127.0.0.1:$port" "$mine")" \
  "other the ledger service pid $ledger_pid, with its data in $scratch/home/.local/share/quillory-ledger"

# Anything else on the port: never taken for a ledger.
log="$scratch/c.log"
"$node" -e '
  const s = require("net").createServer().listen(0, "127.0.0.1", () =>
    console.error("listening on 127.0.0.1:" + s.address().port))' 2>"$log" &
pid=$!; pids+=("$pid"); started "$log"
expect "another program" "$(qy_ledger_occupant "127.0.0.1:$port" "$mine")" "other the program node (pid $pid)"
# Listening on every address takes the loopback one too.
log="$scratch/d.log"
"$node" -e '
  const s = require("net").createServer().listen(0, "0.0.0.0", () =>
    console.error("listening on 0.0.0.0:" + s.address().port))' 2>"$log" &
pid=$!; pids+=("$pid"); started "$log"
expect "a program on every address" "$(qy_ledger_occupant "127.0.0.1:$port" "$mine")" "other the program node (pid $pid)"

[ "$fails" -eq 0 ] || { echo "$fails check(s) failed" >&2; exit 1; }
echo "ledger occupant: ok"
