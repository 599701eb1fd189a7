#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer and sanitizers and runs each in turn.
#   tests/fuzz/run.sh [SECONDS] [TARGET...]   (per target; default 600; every target)
# Targets: json_reader (the JSON text reader and the record readers), docx_scan
# (DOCX text: the document-part scan, and whole archives in every ZIP method),
# chat_stream (the stream-line scanner of model replies).
# Needs clang-16 and libclang-rt-16-dev (installed here when missing). Not run in CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-600}
shift || true
if ! command -v clang++-16 >/dev/null; then
  apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev >/dev/null
fi
out="$root/build-fuzz"
mkdir -p "$out"
# libstdc++ 12 offers std::expected only when the compiler reports C++20 concepts.
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src")
core_srcs=("$root"/src/json/*.cpp "$root"/src/records/*.cpp "$root"/src/util/*.cpp)

json_reader() {
  clang++-16 "${flags[@]}" "$here/json_reader_fuzz.cpp" "${core_srcs[@]}" -lfmt -lsodium -licuuc \
    -o "$out/json_reader_fuzz"
  # Seed with the project's own JSON forms.
  mkdir -p "$out/corpus"
  cp "$here"/seeds/json_reader/* "$out/corpus/" 2>/dev/null || true
  "$out/json_reader_fuzz" -max_total_time="$secs" -max_len=4096 -timeout=10 \
    -dict="$here/json.dict" "$out/corpus"
}

docx_scan() {
  local docx_srcs=("$here/docx_scan_fuzz.cpp" "$root"/src/extract/docx_scan.cpp
                   "$root"/src/extract/docx_reader.cpp "$root"/src/util/utf8.cpp)
  clang++-16 "${flags[@]}" "${docx_srcs[@]}" -larchive -lfmt -o "$out/docx_scan_fuzz"
  mkdir -p "$out/docx-corpus"
  /usr/bin/python3 - "$out/docx-corpus" <<'PY'
import sys, zipfile
xml = ('<w:document><w:body><w:p><w:r><w:t>A</w:t></w:r></w:p><w:p><w:pPr/><w:r><w:t xml:space="preserve"> B </w:t>'
       '<w:br/><w:tab/></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:body></w:document>')
open(sys.argv[1] + '/document.xml', 'w').write(xml)
for name, method in [('stored', zipfile.ZIP_STORED), ('deflate', zipfile.ZIP_DEFLATED),
                     ('bzip2', zipfile.ZIP_BZIP2), ('lzma', zipfile.ZIP_LZMA)]:
    with zipfile.ZipFile(sys.argv[1] + '/' + name + '.docx', 'w', method) as z:
        z.writestr('[Content_Types].xml', '<Types/>')
        z.writestr('word/document.xml', xml)
PY
  "$out/docx_scan_fuzz" -max_total_time="$secs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -dict="$here/docx.dict" "$out/docx-corpus"
}

chat_stream() {
  clang++-16 "${flags[@]}" -I"$root/tests" "$here/chat_stream_fuzz.cpp" \
    "$root/src/engine/chat_stream.cpp" "$root/src/http/client.cpp" "$root/src/http/status.cpp" \
    "$root/tests/support/page_events.cpp" "${core_srcs[@]}" -lfmt -lsodium -lcurl -licuuc \
    -o "$out/chat_stream_fuzz"
  # The first byte of an input picks where its body is cut into pieces.
  mkdir -p "$out/chat-corpus"
  cp "$here"/seeds/chat_stream/* "$out/chat-corpus/" 2>/dev/null || true
  "$out/chat_stream_fuzz" -max_total_time="$secs" -max_len=2048 -timeout=10 \
    -dict="$here/json.dict" "$out/chat-corpus"
}

targets=("$@")
((${#targets[@]})) || targets=(json_reader docx_scan chat_stream)
for t in "${targets[@]}"; do
  case $t in
    json_reader | docx_scan | chat_stream) echo "== $t: $secs s"; "$t" ;;
    *) echo "unknown fuzz target: $t" >&2; exit 2 ;;
  esac
done
