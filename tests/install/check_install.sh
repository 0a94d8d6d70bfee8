#!/usr/bin/env bash
# Builds and installs the libraries exactly as the README tells a user to (a Release build from a
# clean directory, with the compiler's default warnings and no -Werror), then builds a separate
# project against them twice: through find_package(orva) and through pkg-config, checks that the
# command comes with its manual page and shell completions, and builds and runs the README's host
# example (a preview printed, a picture drawn by the display actor).
set -euo pipefail
source_dir=$1
write_webp=$2  # writes PATH, a W x H WebP
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cd "$scratch"
# The prefix is given when configuring, as the README's install does (its --prefix is the default
# one): the highlighter of a host looks for the lexing module in the configured lib/orva/.
cmake -S "$source_dir" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVA_BUILD_TESTS=OFF \
  -DORVA_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$scratch/prefix" >configure.log ||
  { cat configure.log >&2; exit 1; }
cmake --build build -j "${JOBS:-2}" >build.log 2>&1 || { cat build.log >&2; exit 1; }
if grep -q 'warning:' build.log; then
  echo "the README's Release build warns:" >&2
  grep -A3 'warning:' build.log >&2
  exit 1
fi
cmake --install build >/dev/null
# Without the build tree, whatever highlights below uses the installed lexing module.
rm -rf build

cmake -S "$source_dir/tests/install/consumer" -B "$scratch/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
out=$("$scratch/consumer/consumer" /)
[ "$out" = "/ dir webp archives" ] || { echo "find_package consumer printed: $out" >&2; exit 1; }
# A host of the preview library alone classifies a WebP as a picture too.
out=$("$scratch/consumer/preview_only" "$scratch")
[ "$out" = "image webp 1x1" ] || { echo "preview-only consumer printed: $out" >&2; exit 1; }
# And decodes and fits it: 120x80 into a box of 40x40 pixels.
"$write_webp" "$scratch/ramp.webp" 120 80
out=$("$scratch/consumer/preview_only" --fit "$scratch/ramp.webp" 40 40)
[ "$out" = "40x26 opaque" ] || { echo "preview-only consumer fitted: $out" >&2; exit 1; }

export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++20 -o "$scratch/pc-consumer" "$source_dir/tests/install/consumer/main.cpp" \
  $(pkg-config --cflags --libs --static orva-archivefs orva-inlay)
out=$("$scratch/pc-consumer" /)
[ "$out" = "/ dir webp archives" ] || { echo "pkg-config consumer printed: $out" >&2; exit 1; }
# shellcheck disable=SC2046
c++ -std=c++20 -o "$scratch/pc-preview-only" "$source_dir/tests/install/consumer/preview_only.cpp" \
  $(pkg-config --cflags --libs --static orva-preview)
out=$("$scratch/pc-preview-only" "$scratch")
[ "$out" = "image webp 1x1" ] || { echo "pkg-config preview-only consumer printed: $out" >&2; exit 1; }
out=$("$scratch/pc-preview-only" --fit "$scratch/ramp.webp" 40 40)
[ "$out" = "40x26 opaque" ] || { echo "pkg-config preview-only consumer fitted: $out" >&2; exit 1; }

prefix=$scratch/prefix
for f in bin/orva share/man/man1/orva.1 share/bash-completion/completions/orva \
  share/zsh/site-functions/_orva share/fish/vendor_completions.d/orva.fish; do
  [ -s "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
version=$(sed -n 's/^project(orva VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
out=$("$prefix/bin/orva" --version)
[ "$out" = "orva $version" ] || { echo "orva --version printed: $out (project: $version)" >&2; exit 1; }
grep -q "^\.TH ORVA 1 .*\"orva $version\"" "$prefix/share/man/man1/orva.1" ||
  { echo "the installed manual page does not carry version $version" >&2; exit 1; }
# The page renders without a single warning from groff.
if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$prefix/share/man/man1/orva.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man warns about orva.1: $warnings" >&2; exit 1; }
fi

# The command colours text from the definitions packed into it, and does not link the lexing
# library. The data directories are the test's own, without definitions of the user's.
export XDG_DATA_HOME="$scratch/data" XDG_DATA_DIRS="$scratch/none"
sgr=$'\e[38;2;'
printf 'int main() { return 0; }\n' >"$scratch/main.cpp"
out=$("$prefix/bin/orva" --color always "$scratch/main.cpp")
grep -qF "$sgr" <<<"$out" || { echo "installed orva does not colour C++: $out" >&2; exit 1; }
if readelf -d "$prefix/bin/orva" | grep -q 'NEEDED.*\(KF5\|Qt5\)'; then
  echo "the installed orva links the lexing library: $(readelf -d "$prefix/bin/orva" | grep NEEDED)" >&2
  exit 1
fi
# A language of the user's own is coloured by the installed lexing module, also after the whole
# prefix moved (the module is looked for next to the program first).
mkdir -p "$XDG_DATA_HOME/org.kde.syntax-highlighting/syntax"
cp "$source_dir/tests/highlighter/fixtures/orva-sample.xml" "$XDG_DATA_HOME/org.kde.syntax-highlighting/syntax/"
printf 'orvaword\n' >"$scratch/words.orvasample"
cp -a "$prefix" "$scratch/moved"
out=$("$scratch/moved/bin/orva" --color always "$scratch/words.orvasample")
grep -qF "$sgr" <<<"$out" ||
  { echo "a moved install does not colour the user's own language: $out" >&2; exit 1; }

# The README's host example, built against the installed package.
cmake -S "$source_dir/examples/host" -B "$scratch/host" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >host-configure.log || { cat host-configure.log >&2; exit 1; }
cmake --build "$scratch/host" >host-build.log 2>&1 || { cat host-build.log >&2; exit 1; }
host=$scratch/host/host
out=$("$host" "$source_dir/examples/tour/hello.txt" </dev/null)
grep -q "^Hello from orva" <<<"$out" || { echo "host example printed: $out" >&2; exit 1; }
# A host linking the installed static libraries colours C++, and finds the installed lexing
# module for the user's own language.
out=$("$host" "$scratch/main.cpp" </dev/null)
grep -qF "$sgr" <<<"$out" || { echo "host example does not colour C++: $out" >&2; exit 1; }
out=$("$host" "$scratch/words.orvasample" </dev/null)
grep -qF "$sgr" <<<"$out" || { echo "host example does not colour the user's language: $out" >&2; exit 1; }
# A picture: drawn in a terminal that says it is kitty, kept until Enter, deleted at the end.
mkfifo "$scratch/enter"
env -u TMUX KITTY_WINDOW_ID=1 TERM=xterm-kitty "$host" "$source_dir/examples/tour/sunset.png" \
  <"$scratch/enter" >"$scratch/host.out" &
pid=$!
exec 3>"$scratch/enter"
for _ in $(seq 100); do
  grep -q $'\e_Ga=T' "$scratch/host.out" && break
  sleep 0.1
done
exec 3>&-
wait "$pid" || { echo "host example failed on a picture" >&2; exit 1; }
grep -q $'\e_Ga=T' "$scratch/host.out" ||
  { echo "host example drew no picture: $(head -c 300 "$scratch/host.out" | cat -v)" >&2; exit 1; }
grep -q $'\e_Ga=d' "$scratch/host.out" ||
  { echo "host example left its picture on screen" >&2; exit 1; }
echo "the README's Release build installs (with the manual page and completions), links through find_package and pkg-config, and hosts the example"
