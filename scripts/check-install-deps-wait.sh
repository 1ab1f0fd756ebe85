#!/usr/bin/env bash
# The set-up waits while another package manager run holds its lock, says
# which lock and which process, and gives up after its bound.
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/install-deps.sh"
dir=$(mktemp -d)
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$dir"' EXIT
lock=$dir/lock-frontend
: >"$lock"
fail() { echo "FAIL: $*"; cat "$dir/err"; exit 1; }

# Held for 3 s: the wait ends when the holder lets go.
( exec 9>>"$lock"; flock 9; exec sleep 3 ) &
holder=$!
sleep 0.5
start=$SECONDS
VORLANTA_APT_LOCKS="$dir/absent $lock" VORLANTA_APT_WAIT=60 bash "$script" --wait-for-locks 2>"$dir/err" ||
  fail "waiting for a lock let go after 3 s failed"
[ $((SECONDS - start)) -ge 2 ] || fail "returned before the lock was let go"
grep -q "waiting for $lock, held by process [0-9]" "$dir/err" || fail "did not say what it waits for"
[ "$(grep -c waiting "$dir/err")" -eq 1 ] || fail "said it more than once"
wait "$holder"

# Held for longer than the bound: gives up, naming the lock.
( exec 9>>"$lock"; flock 9; exec sleep 60 ) &
holder=$!
sleep 0.5
if VORLANTA_APT_LOCKS="$lock" VORLANTA_APT_WAIT=2 bash "$script" --wait-for-locks 2>"$dir/err"; then
  fail "did not give up on a lock held past the bound"
fi
grep -q "gave up after 2 s: $lock is still held" "$dir/err" || fail "did not say why it gave up"

# Free: no wait, no word.
kill "$holder"; wait "$holder" 2>/dev/null || true; holder=""
VORLANTA_APT_LOCKS="$lock" VORLANTA_APT_WAIT=2 bash "$script" --wait-for-locks 2>"$dir/err" || fail "free lock"
[ ! -s "$dir/err" ] || fail "spoke about a free lock"
echo ok
