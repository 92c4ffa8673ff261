# Sourced by the build scripts from the checkout's top folder: where ccache is installed, sets
# `launcher` to the CMake options that compile through it, else to nothing. ccache makes
# rebuilds of unchanged sources cheap, also across work trees and clones: paths are taken
# relative to the checkout, so another clone of the same sources finds the cache.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
