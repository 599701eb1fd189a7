#!/usr/bin/env bash
# Installs the built app into a temporary prefix and checks what landed there.
#   check_install.sh BUILD_DIR VERSION
set -uo pipefail
build=$1 version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
id=com.brindlewharf.plume

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; fail "cmake --install"; exit 1; }
rm -f "$prefix.log"
echo "installed:"
(cd "$prefix" && find . -type f -o -type l | sort)

for f in bin/ombrevia bin/ombrevia-extract; do
  [[ -x $prefix/$f && ! -L $prefix/$f ]] || fail "$f is not an installed program"
done

# The desktop entry: valid, and starting the installed program by its path.
entry=$prefix/share/applications/$id.desktop
if [[ -f $entry ]]; then
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
  grep -qx "Exec=$prefix/bin/ombrevia" "$entry" || fail "Exec of $(grep ^Exec= "$entry")"
  grep -qx "Icon=$id" "$entry" || fail "Icon of $(grep ^Icon= "$entry")"
else
  fail "no desktop entry"
fi

# The AppStream metadata: valid, naming the entry and this version.
meta=$prefix/share/metainfo/$id.metainfo.xml
if [[ -f $meta ]]; then
  appstreamcli validate --no-net --pedantic "$meta" || fail "appstreamcli validate $meta"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || fail "launchable"
  grep -q "<release version=\"$version\"" "$meta" || fail "release version is not $version"
else
  fail "no metainfo"
fi

# The icon at each size, of that size (the width and height of a PNG's header).
for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  if [[ -f $png ]]; then
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [[ $dims == "${size}x${size}" ]] || fail "$png is $dims"
  else
    fail "no ${size}x${size} icon"
  fi
done
[[ -f $prefix/share/icons/hicolor/scalable/apps/$id.svg ]] || fail "no scalable icon"

# --help and --version print and end, with no display or session bus to use.
bare=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS "HOME=$prefix")
out=$("${bare[@]}" "$prefix/bin/ombrevia" --version) || fail "--version exit status $?"
[[ $out == "Ombrevia $version" ]] || fail "--version printed '$out'"
out=$("${bare[@]}" "$prefix/bin/ombrevia" --help) || fail "--help exit status $?"
[[ $out == "Usage: ombrevia [--help | --version]"* && $out == *"http://localhost:11434"* ]] ||
  fail "--help printed '$out'"
"${bare[@]}" "$prefix/bin/ombrevia" --bogus >/dev/null 2>"$prefix/err"
status=$?
[[ $status == 2 ]] || fail "an unknown option ended with $status"
grep -q "unknown option '--bogus'" "$prefix/err" || fail "an unknown option said '$(cat "$prefix/err")'"
[[ ! -e $prefix/.local ]] || fail "--help or --version wrote under HOME"

exit $failed
