#!/usr/bin/env bash
# Fails when an include in core/ or mac/ points up or sideways across the
# layers listed in scripts/layers.txt, naming the file, the line and the rule.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
awk '
  FNR == NR {
    if ($0 ~ /^#/ || NF < 2) next
    rank[$1 "/" $2] = ++n[$1]
    next
  }
  FNR == 1 {
    file = FILENAME
    split(file, part, "/")
    tree = part[1]; mine = tree "/" part[2]
    if (part[3] == "") {
      printf "%s: source at the top of %s/; every file belongs in a layer folder\n", file, tree
      bad++
    } else if (!(mine in rank) && mine != "mac/standin") {
      printf "%s: folder %s is not a layer listed in scripts/layers.txt\n", file, mine
      bad++
    }
  }
  /^[ \t]*#[ \t]*include[ \t]*"(core|mac)\// {
    line = $0
    sub(/^[^"]*"/, "", line); sub(/".*$/, "", line)
    split(line, inc, "/")
    theirs = inc[1] "/" inc[2]
    if (theirs == mine) next
    if (inc[1] == "mac" && inc[2] == "standin") {
      printf "%s:%d: includes %s; only tests and tools may use the stand-in\n", file, FNR, line
      bad++; next
    }
    if (mine == "mac/standin") {
      if (theirs == "mac/platform" || theirs == "core/base" || theirs == "core/codec") next
      printf "%s:%d: includes %s; the stand-in uses only mac/platform, core/base and core/codec\n", file, FNR, line
      bad++; next
    }
    if (tree == "core" && inc[1] == "mac") {
      printf "%s:%d: includes %s; the core never includes mac/\n", file, FNR, line
      bad++; next
    }
    if (tree == "mac" && inc[1] == "core") next
    if (!(theirs in rank)) {
      printf "%s:%d: includes %s from %s, which is not a layer\n", file, FNR, line, theirs
      bad++; next
    }
    if (rank[theirs] > rank[mine]) {
      printf "%s:%d: %s includes %s, but %s sits above %s\n", file, FNR, mine, line, theirs, mine
      bad++
    }
  }
  END {
    if (bad) { printf "%d layering fault(s)\n", bad; exit 1 }
  }
' scripts/layers.txt $(find core mac -name '*.cpp' -o -name '*.hpp' | sort)
