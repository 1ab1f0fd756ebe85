#!/usr/bin/env bash
# Starts Vorlanta from the optimised build. With an X display the program runs
# there (the stand-in shows each of its windows as an X window); without one
# it runs the self-test into build/selftest and says where the report is.
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/release/vorlanta
if [ ! -x "$program" ]; then
  echo "Vorlanta: the program is not built yet." >&2
  exit 1
fi
if [ -n "${DISPLAY:-}" ]; then
  # The stand-in mirrors the program's windows on the X display.
  case ";${VORLANTA_STANDIN:-};" in
    *";x11="*) ;;
    *) export VORLANTA_STANDIN="${VORLANTA_STANDIN:+$VORLANTA_STANDIN;}x11=1" ;;
  esac
  exec "$program" "$@"
fi
out="$PWD/build/selftest"
mkdir -p "$out"
status=0
"$program" --selftest "$out" || status=$?
if [ -f "$out/result.txt" ]; then
  echo "Self-test report: $out/result.txt (pictures beside it in $out)"
else
  echo "Vorlanta: the self-test wrote no report (exit status $status)." >&2
fi
exit "$status"
