#!/usr/bin/env bash
# An ignored error must not compile quietly: each line of `dropped` below drops the value of one
# result type, and the compiler must warn about every one of them. The same calls cast to void
# must compile cleanly, so a failure here is a missing attribute and not a broken snippet.
set -euo pipefail
compiler=$1
include_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

calls=('orva::Error::New("x")' 'makeExpected()' 'makeIO()' 'makeWrite()' 'makeRun()' 'makeResult()')
snippet() {  # $1: the prefix in front of each call
  cat <<CPP
#include "orva/base/expected.h"
#include "orva/base/process.h"
#include "orva/inlay/synctty.h"
#include "orva/preview/result.h"
#include "orva/vfs/fs.h"
orva::Expected<int> makeExpected();
orva::IOResult makeIO();
orva::IOResult makeWrite();
orva::RunResult makeRun();
orva::preview::Result makeResult();
CPP
  local i=0 call
  for call in "${calls[@]}"; do
    echo "void use$i() { $1$call; }"
    i=$((i + 1))
  done
}

snippet "(void)" >"$scratch/voided.cpp"
if ! "$compiler" -std=c++20 -fsyntax-only -Wall -Werror -I"$include_dir" "$scratch/voided.cpp" \
  2>"$scratch/err"; then
  echo "the snippet does not compile:" >&2
  cat "$scratch/err" >&2
  exit 1
fi

snippet "" >"$scratch/dropped.cpp"
"$compiler" -std=c++20 -fsyntax-only -Wall -I"$include_dir" "$scratch/dropped.cpp" \
  2>"$scratch/err" || true
status=0
for i in "${!calls[@]}"; do
  # Each warning names the function whose value was dropped; its line says which call it was.
  line=$((i + 11))
  if ! grep -E "dropped.cpp:$line:.*(nodiscard|unused-result|unused result)" "$scratch/err" \
    >/dev/null; then
    echo "dropping ${calls[$i]} compiles without a warning" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "every dropped result type is a compile warning"
exit $status
