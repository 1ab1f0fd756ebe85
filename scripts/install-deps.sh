#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Installs nothing when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  # reference libraries and tools, used by tests and benchmarks as oracles
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libjpeg-turbo-progs
  libgif-dev giflib-tools libwebp-dev webp libssl-dev
  libfreetype-dev libharfbuzz-dev libicu-dev fonts-dejavu-core
  poppler-utils qpdf libcairo2-dev libpixman-1-dev
  # the stand-in unpacks update archives with bsdtar
  libarchive-tools
  # the stand-in's media classes encode and decode movies with FFmpeg
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  # the recogniser behind the platform stand-in's text recognition
  libtesseract-dev tesseract-ocr-eng
  # the stand-in's pasteboard pictures, and its live view on an X display
  # (the view's test runs its own Xvfb)
  libtiff-dev libx11-dev libxext-dev libxtst-dev xvfb
)
if [ "${1:-}" = "--fuzz" ]; then
  # llvm-19 brings llvm-symbolizer, which gives fuzz reports readable stacks
  packages+=(clang-19 libclang-rt-19-dev llvm-19)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
