#!/bin/sh
# Records the golden frames of tests/show/golden again, after an intended
# change to what the show draws. `git status` (or `git diff --stat`) then
# shows which frames changed; look at them before committing.
#
# BUILD names the build folder (default: build); it is configured if needed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
golden=$root/tests/show/golden
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELA_WERROR=ON
fi
cmake --build "$build" --target vela-record vela_pak
picks=$(grep -v '^#' "$golden/frames.txt" | tr -d ' \n')
rm -f "$golden"/*.png
cd "$build"
./tools/vela-record/vela-record --quiet --png "$golden" --pick "$picks"
cd "$root"
if git rev-parse --git-dir >/dev/null 2>&1; then
  git status --short -- tests/show/golden
fi
