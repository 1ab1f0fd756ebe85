#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Installs nothing when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  # reference libraries and tools, used by tests and benchmarks as oracles
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libjpeg-turbo-progs
  libgif-dev giflib-tools libwebp-dev webp libssl-dev libspng-dev libdeflate-dev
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
  libtiff-dev libx11-dev libxext-dev libxtst-dev libxfixes-dev libxdamage-dev xvfb
  # the X desktop tests type and copy as a person would, from outside
  xdotool xclip
  # the stand-in records the desktop's sound through its sound server; the
  # sound tests start a server of their own and play tones into it
  libpulse-dev pulseaudio pulseaudio-utils
)

# Another package manager run (a fresh machine's unattended upgrades, say)
# holds these while it works; apt-get would fail at once.
apt_locks=(${VORLANTA_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock})
apt_wait_seconds=${VORLANTA_APT_WAIT:-900}

# Prints "PID LOCKFILE" for the first of the locks some process holds.
lock_holder() {
  local f inode pid
  for f in "${apt_locks[@]}"; do
    [ -e "$f" ] || continue
    inode=$(stat -c %i "$f")
    # /proc/locks: "N: POSIX ADVISORY WRITE PID MAJ:MIN:INODE START END"
    pid=$(awk -v ino="$inode" '{ split($6, id, ":"); if (id[3] == ino && $5 > 0) { print $5; exit } }' /proc/locks)
    if [ -n "$pid" ]; then
      echo "$pid $f"
      return 0
    fi
  done
  return 1
}

wait_for_apt_locks() {
  local deadline=$((SECONDS + apt_wait_seconds)) holder pid file said=""
  while holder=$(lock_holder); do
    read -r pid file <<<"$holder"
    if [ $SECONDS -ge $deadline ]; then
      echo "gave up after ${apt_wait_seconds} s: $file is still held by process $pid ($(ps -o args= -p "$pid" 2>/dev/null || echo gone))" >&2
      return 1
    fi
    if [ "$said" != "$holder" ]; then
      echo "waiting for $file, held by process $pid ($(ps -o args= -p "$pid" 2>/dev/null || echo gone)), at most ${apt_wait_seconds} s" >&2
      said=$holder
    fi
    sleep 2
  done
}

# Runs an apt-get command once no other run holds the locks; apt-get itself
# also waits for dpkg's lock, for a run that starts in between.
apt_get() {
  wait_for_apt_locks
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout="$apt_wait_seconds" "$@"
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

foreign_arch=""
case "${1:-}" in
  --fuzz)
    # llvm-19 brings llvm-symbolizer, which gives fuzz reports readable stacks
    packages+=(clang-19 libclang-rt-19-dev llvm-19)
    ;;
  --clang)
    # clang with libc++
    packages+=(clang-16 libc++-16-dev libc++abi-16-dev)
    ;;
  --arm64 | --portable)
    # --portable: clang with libc++ as well
    if [ "$1" = --portable ]; then
      packages+=(clang-16 libc++-16-dev libc++abi-16-dev)
    fi
    # the arm64 cross compiler, emulator and the arm64 libraries the core and
    # its tests link (only those: Debian's arm64 Tesseract and Leptonica cannot
    # sit beside the x86 ones)
    packages+=(g++-aarch64-linux-gnu qemu-user)
    for p in libc6 libstdc++6 libfmt-dev libgtest-dev libgmock-dev zlib1g-dev libpng-dev libjpeg62-turbo-dev \
             libwebp-dev libssl-dev libfreetype-dev libharfbuzz-dev libicu-dev libgif-dev; do
      packages+=("$p:arm64")
    done
    foreign_arch=arm64
    ;;
  --wait-for-locks)
    # Only waits, as the installation would; for the set-up's own test.
    wait_for_apt_locks
    exit
    ;;
esac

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
if [ -n "$foreign_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign_arch"; then
  wait_for_apt_locks
  $SUDO dpkg --add-architecture "$foreign_arch"
fi
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
