#!/usr/bin/env bash
# Builds the JSON reader fuzz target with libFuzzer and sanitizers and runs it.
#   tests/fuzz/run.sh [SECONDS]   (default 600)
# Needs clang-16 and libclang-rt-16-dev (installed here when missing). Not run in CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-600}
if ! command -v clang++-16 >/dev/null; then
  apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev >/dev/null
fi
out="$root/build-fuzz"
mkdir -p "$out" "$out/corpus"
# libstdc++ 12 offers std::expected only when the compiler reports C++20 concepts.
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src")
srcs=("$here/json_reader_fuzz.cpp" "$root"/src/json/*.cpp "$root"/src/records/*.cpp
      "$root"/src/util/*.cpp)
clang++-16 "${flags[@]}" "${srcs[@]}" -lfmt -lsodium -o "$out/json_reader_fuzz"
# Seed with the project's own JSON forms.
cp "$here"/seeds/* "$out/corpus/" 2>/dev/null || true
"$out/json_reader_fuzz" -max_total_time="$secs" -max_len=4096 -timeout=10 \
  -dict="$here/json.dict" "$out/corpus"
