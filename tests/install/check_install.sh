#!/usr/bin/env bash
# Installs the built libraries into a scratch prefix, then builds a separate project against them
# twice: through find_package(orva) and through pkg-config.
set -euo pipefail
build_dir=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
cmake -S "$source_dir/tests/install/consumer" -B "$scratch/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
out=$("$scratch/consumer/consumer" /)
[ "$out" = "/ dir webp" ] || { echo "find_package consumer printed: $out" >&2; exit 1; }

export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++20 -o "$scratch/pc-consumer" "$source_dir/tests/install/consumer/main.cpp" \
  $(pkg-config --cflags --libs --static orva-inlay)
out=$("$scratch/pc-consumer" /)
[ "$out" = "/ dir webp" ] || { echo "pkg-config consumer printed: $out" >&2; exit 1; }
echo "installed package links through find_package and pkg-config"
