#!/usr/bin/env bash
# Installs every Debian package the host, its tests and its tools need.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config gdb
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libjpeg-turbo-progs
  libglu1-mesa-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  qt6-base-dev libxcb1-dev libsdl2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-sh4-linux-gnu binutils-sh4-linux-gnu qemu-user
  clang libclang-rt-dev
  python3 python3-pil fonts-dejavu-core giflib-tools openssl ffmpeg sox imagemagick xvfb libpixman-1-dev
  fluidsynth timgm6mb-soundfont
  assimp-testmodels libassimp-dev libglm-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
