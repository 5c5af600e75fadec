#!/bin/sh
# Records the golden frames of tests/show/golden again, after an intended
# change to what the show draws: the golden test, run so that it stores the
# frames it records instead of comparing them. `git status` (or
# `git diff --stat`) then shows which frames changed; look at them before
# committing.
#
# BUILD names the build folder (default: build); it is configured if needed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELA_WERROR=ON
fi
cmake --build "$build" --target test_show
VELA_UPDATE_GOLDEN=1 "$build/tests/show/test_show" --gtest_filter='GoldenFrames.*' --gtest_brief=1
cd "$root"
if git rev-parse --git-dir >/dev/null 2>&1; then
  git status --short -- tests/show/golden
fi
