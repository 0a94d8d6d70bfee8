#!/usr/bin/env bash
# Builds and installs the libraries exactly as the README tells a user to (a Release build from a
# clean directory, with the compiler's default warnings and no -Werror), then builds a separate
# project against them twice: through find_package(orva) and through pkg-config.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cd "$scratch"
cmake -S "$source_dir" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVA_BUILD_TESTS=OFF \
  -DORVA_BUILD_BENCH=OFF >configure.log || { cat configure.log >&2; exit 1; }
cmake --build build -j "${JOBS:-2}" >build.log 2>&1 || { cat build.log >&2; exit 1; }
if grep -q 'warning:' build.log; then
  echo "the README's Release build warns:" >&2
  grep -A3 'warning:' build.log >&2
  exit 1
fi
cmake --install build --prefix "$scratch/prefix" >/dev/null

cmake -S "$source_dir/tests/install/consumer" -B "$scratch/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
out=$("$scratch/consumer/consumer" /)
[ "$out" = "/ dir webp archives" ] || { echo "find_package consumer printed: $out" >&2; exit 1; }

export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++20 -o "$scratch/pc-consumer" "$source_dir/tests/install/consumer/main.cpp" \
  $(pkg-config --cflags --libs --static orva-archivefs orva-inlay)
out=$("$scratch/pc-consumer" /)
[ "$out" = "/ dir webp archives" ] || { echo "pkg-config consumer printed: $out" >&2; exit 1; }
echo "the README's Release build installs, and links through find_package and pkg-config"
