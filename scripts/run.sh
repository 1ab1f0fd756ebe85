#!/usr/bin/env bash
# Starts Vorlanta from the optimised build. With an X display the program runs
# there (the stand-in shows each of its windows as an X window and keeps the
# support folder in the stand-in home); without one it runs the self-test into
# build/selftest, with a home and a system folder of its own there, and says
# where the report is.
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/release/vorlanta
if [ ! -x "$program" ]; then
  echo "Vorlanta: the program is not built yet." >&2
  exit 1
fi
# The stand-in's own system tools (osascript) come before the machine's.
export PATH="$PWD/build/release/standin-bin:$PATH"
if [ -n "${DISPLAY:-}" ]; then
  # The stand-in mirrors the program's windows on the X display.
  case ";${VORLANTA_STANDIN:-};" in
    *";x11="*) ;;
    *) export VORLANTA_STANDIN="${VORLANTA_STANDIN:+$VORLANTA_STANDIN;}x11=1" ;;
  esac
  exec "$program" "$@"
fi
out="$PWD/build/selftest"
rm -rf "$out"
mkdir -p "$(dirname "$out")"
# The self-test writes only into a folder nobody else may write.
mkdir -m 700 "$out"
mkdir "$out/home" "$out/standin"
status=0
VORLANTA_STANDIN_HOME="$out/home" VORLANTA_STANDIN_DIR="$out/standin" \
  "$program" --selftest "$out" || status=$?
if [ -f "$out/result.txt" ]; then
  echo "Self-test report: $out/result.txt (pictures beside it in $out)"
else
  echo "Vorlanta: the self-test wrote no report (exit status $status)." >&2
fi
exit "$status"
