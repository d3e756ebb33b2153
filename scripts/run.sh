#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs the host on the sample game.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
sample="$root/build/games/sample"
if [ ! -f "$sample/game.zip" ]; then
  python3 "$root/tools/make_romset.py" - "$sample" game --zip
fi
exec "$root/build/tools/zv5load" "${1:-$sample/game.zip}"
