#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs the host on the sample game.
#   run.sh [ROMFILE]   ROMFILE: a game's ROM set (a chip file or a ZIP archive)
# Without ROMFILE the host opens its ROM selection screen, which lists the sample game's database
# record (the build writes it into the machine folder); without a display nobody could choose, so the
# sample game is loaded directly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only what the run needs (the host, the machine-folder tool, the sample game and its ROM database):
# tests, benchmarks and fuzz harnesses are scripts/test.sh's.
ninja -C "$root/build" zv5host zv5machine sample_game sample_game_romdb
# The machine folder holds what a cabinet keeps: settings, device list, EEPROM and static RAM. The
# host writes the images back, so credit and meters carry over from one run to the next.
machine="$root/build/machine"
rom_args=()
[ $# -gt 0 ] && rom_args=(--rom "$(realpath "$1")")
# A new folder is set up by the game it runs (the sample game without ROMFILE).
[ -f "$machine/zv5.cfg" ] || "$root/build/tools/zv5machine" "$machine" "${rom_args[@]}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; the host runs without a window (Ctrl-C ends it)" >&2
  export QT_QPA_PLATFORM=offscreen
  [ $# -gt 0 ] || rom_args=(--rom "$root/build/games/sample/game.zip")
fi
cd "$machine"
exec "$root/build/zv5host" game.ini OPENGL "${rom_args[@]}"
