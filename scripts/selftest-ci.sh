#!/usr/bin/env bash
# Runs `vorlanta --selftest` on a machine the stand-in pretends to be and
# judges its report against tests/data/selftest/expected-CONFIG.txt:
#   PASS name        the check must be recorded and pass (a name listed twice
#                    must be recorded twice)
#   INFO text        an information line starting with the text must appear
# Blank lines and "#" comments (also after an entry) are ignored.
# Any other recorded check, a missing RESULT line or an exit status that
# disagrees with the report fails the run.
# Usage: selftest-ci.sh CONFIG VORLANTA STANDIN_BIN_DIR EXPECTED_DIR
set -uo pipefail
config="$1" program="$2" standin_bin="$3" expected_dir="$4"
case "$config" in
  one-display)  machine="displays=1440x900;screen=granted;post=granted;x11=0;sck=1;sound=1" ;;
  two-displays) machine="displays=1440x900@2,1920x1080@1+1440+0;screen=denied;post=granted;x11=0" ;;
  *) echo "unknown configuration $config"; exit 2 ;;
esac
expected="$expected_dir/expected-$config.txt"

work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/home" "$work/state"
scratch="$work/report"
unset DISPLAY

# The user's clipboard before the run, in the stand-in's pasteboard file: one
# item with a picture's type, a file's URL and a type of another program's.
le32() { printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
entry() { le32 ${#1}; printf '%s' "$1"; le32 ${#2}; le32 0; printf '%s' "$2"; }
{ printf 'VPB1'; le32 7; le32 0; le32 1; le32 3
  entry public.png "not a picture, but the user's bytes"
  entry public.file-url "file:///Users/someone/shot.png"
  entry com.example.private "kept as it was"; } >"$work/state/pasteboard"
clipboard_info() { VORLANTA_STANDIN_DIR="$work/state" "$standin_bin/osascript" -e "clipboard info"; }
clipboard_before=$(clipboard_info)

TMPDIR="$work/tmp" VORLANTA_STANDIN="$machine" VORLANTA_STANDIN_HOME="$work/home" HOME="$work/home" \
  VORLANTA_STANDIN_DIR="$work/state" PATH="$standin_bin:$PATH" \
  "$program" --selftest "$scratch" >"$work/stdout" 2>"$work/stderr"
status=$?
clipboard_after=$(clipboard_info)
cat "$work/stdout"
if [[ ! -f "$scratch/result.txt" ]]; then
  echo "no result.txt (exit status $status); the log:"
  tail -n 40 "$work/stderr"
  exit 1
fi
echo "---- result.txt ($config)"
cat "$scratch/result.txt"
echo "----"

awk -v status="$status" '
  FNR == NR {
    if ($0 ~ /^[ \t]*(#|$)/) next
    word = $1; rest = substr($0, length($1) + 2); sub(/[ \t]+#.*$/, "", rest)
    if (word == "PASS") {
      if (!(rest in want)) order[++n] = rest
      want[rest] = word
      times[rest]++
    }
    else if (word == "INFO") { infos[++m] = rest }
    else { print "unknown entry in the expected outcomes: " $0; bad++ }
    next
  }
  /^(PASS|FAIL) / {
    # Names may hold ": " themselves: the longest expected name the line
    # begins with (followed by ":") names the check.
    verdict = $1; line = substr($0, 6); name = ""
    for (w in want)
      if (length(w) > length(name) && (line == w ":" || index(line, w ": ") == 1)) name = w
    if (name == "") { name = line; sub(/: .*$/, "", name) }
    if (!(name in want)) { print "unexpected check: " $0; bad++ ; next }
    seen[name]++
    if (seen[name] > times[name]) { print "recorded more often than " times[name] ": " name; bad++ }
    if (verdict == "FAIL") { failed++; print "must pass: " $0; bad++ }
    next
  }
  /^INFO / { info_lines[++k] = substr($0, 6); next }
  /^RESULT / { result = $0 }
  END {
    for (i = 1; i <= n; i++)
      if (seen[order[i]] < times[order[i]]) { print "not recorded " times[order[i]] " time(s): " order[i]; bad++ }
    for (i = 1; i <= m; i++) {
      found = 0
      for (j = 1; j <= k; j++) if (index(info_lines[j], infos[i]) == 1) found = 1
      if (!found) { print "missing information line: " infos[i]; bad++ }
    }
    if (result == "") { print "no RESULT line"; bad++ }
    if ((failed > 0) != (status != 0)) { print "exit status " status " disagrees with the report"; bad++ }
    if (bad) { printf "%d fault(s) in the self-test report\n", bad; exit 1 }
  }
' "$expected" "$scratch/result.txt" || exit 1
if [[ -z "$clipboard_before" || "$clipboard_after" != "$clipboard_before" ]]; then
  echo "the clipboard was not given back: before \"$clipboard_before\", after \"$clipboard_after\""
  exit 1
fi
