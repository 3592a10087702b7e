#!/usr/bin/env bash
# Builds and installs oneTBB with ThreadSanitizer from the source that
# scripts/fetch-onetbb.sh provides, so that the `tsan` preset sees every
# access and every synchronisation inside the parallel loop's scheduler.
# Prints the install prefix (it holds lib/cmake/TBB/TBBConfig.cmake) as the
# last line of stdout; a line on what it builds goes to stderr, the build's
# output to a log beside the build directory. Cached next to the
# source, one build per compiler version; a second call is instant.
#   ORVVL_CACHE_DIR   cache root (default $HOME/.cache/orvvl)
#   ORVVL_TSAN_CXX    C++ compiler (default g++, as the `tsan` preset)
#
# tbbmalloc is not built: the scheduler then allocates with malloc, which
# ThreadSanitizer intercepts and tracks, instead of loading a pool allocator
# whose block reuse it would not see (libtbb looks for tbbmalloc only in its
# own directory, so the system's copy is not picked up either).
set -euo pipefail
cd "$(dirname "$0")/.."

log() { echo "onetbb-tsan: $*" >&2; }

source_dir="$(bash scripts/fetch-onetbb.sh | tail -n 1)"
[[ -f "$source_dir/CMakeLists.txt" ]] || {
  log "error: no oneTBB source tree"
  exit 1
}

cxx="${ORVVL_TSAN_CXX:-g++}"
cxx_path="$(command -v "$cxx")" || {
  log "error: no compiler $cxx"
  exit 1
}
compiler_id="$(basename "$cxx")-$("$cxx_path" -dumpfullversion -dumpversion | head -n 1)"

base="$(dirname "$source_dir")/.."
base="$(cd "$base" && pwd -P)"
build="$base/build-tsan-$compiler_id"
prefix="$base/install-tsan-$compiler_id"
stamp="$prefix/.complete"

if [[ -f "$stamp" && -f "$prefix/lib/cmake/TBB/TBBConfig.cmake" ]]; then
  echo "$prefix"
  exit 0
fi

exec 9>"$base/.build-lock"
flock 9
if [[ -f "$stamp" ]]; then
  echo "$prefix"
  exit 0
fi

log "building oneTBB with -fsanitize=thread ($compiler_id) in $build"
start=$SECONDS
rm -rf "$build" "$prefix"
{
  cmake -G Ninja -S "$source_dir" -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx_path" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DTBB_SANITIZE=thread \
    -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF \
    -DTBBMALLOC_BUILD=OFF
  cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  cmake --install "$build"
} >"$build.log" 2>&1 || {
  tail -n 40 "$build.log" >&2
  log "error: the build failed; its log is $build.log"
  exit 1
}
touch "$stamp"
log "built and installed in $((SECONDS - start)) s: $prefix"
echo "$prefix"
