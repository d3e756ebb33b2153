#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs the host on the sample game.
#   run.sh [ROMFILE]   ROMFILE: another game's ROM set (a chip file or a ZIP archive)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
rom=$(realpath "${1:-$root/build/games/sample/game.zip}")
# The machine folder holds what a cabinet keeps: settings, device list, EEPROM and static RAM. The
# host never writes the images back, so every run starts from the set-up machine.
machine="$root/build/machine"
[ -f "$machine/zv5.cfg" ] || "$root/build/tools/zv5machine" "$machine"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; the host runs without a window (Ctrl-C ends it)" >&2
  export QT_QPA_PLATFORM=offscreen
fi
cd "$machine"
exec "$root/build/zv5host" game.ini OPENGL --rom "$rom"
