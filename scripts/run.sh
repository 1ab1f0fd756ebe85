#!/usr/bin/env bash
# Runs the application from the optimised build.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -x build/release/vorlanta ]; then
  exec build/release/vorlanta "$@"
fi
echo "Vorlanta: the application shell is not built yet; 'make test' builds the core and runs its checks."
