#!/usr/bin/env bash
# Runs every benchmark of a build: the optimised one, or the build folder
# given first (build/portable for the portable code alone). The rest of the
# arguments go to each benchmark. VORLANTA_ISA=avx2 (plain, baseline) caps the
# vector code used; empty means the best the processor has. BENCH_CPUS=2,3
# pins every benchmark to those processors (taskset), and run as root they run
# at a raised priority, so that other work on a shared machine moves the
# figures less.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/release
if [ $# -gt 0 ] && [ -d "$1" ]; then dir=$1; shift; fi
if [ -z "${VORLANTA_ISA:-}" ]; then unset VORLANTA_ISA; fi
echo "== CPU flags: $(grep -m1 '^flags' /proc/cpuinfo | grep -oE '\b(sse4_2|avx|avx2|bmi2|sha_ni|avx512f|avx512bw|avx512vl|asimd|sha2|sha512)\b' | sort -u | tr '\n' ' ')"
echo "== vector code: ${VORLANTA_ISA:-best available}, build $dir"
run=()
if [ -n "${BENCH_CPUS:-}" ]; then run+=(taskset -c "$BENCH_CPUS"); fi
if [ "$(id -u)" = 0 ]; then run+=(nice -n -5); fi
for b in "$dir"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "${run[@]}" "$b" "$@"
done
