#!/usr/bin/env bash
# The page under the application menu is painted again once the menu closes.
# Runs the app as it ships (WebKit's compositing on) on an X display of its own,
# so that no other test's window overlaps the pixels read here.
#   menu_repaint.sh APP_BINARY
set -euo pipefail
app=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

cat >"$home/run.sh" <<'EOF'
set -uo pipefail
app=$1 home=$2
env -u WEBKIT_DISABLE_COMPOSITING_MODE HOME="$home" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" "$app" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
# pixel X Y: the colour at X,Y of the screen as "#RRGGBB"
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1; }
# until SECONDS COMMAND...: retries COMMAND every 0.2 s for SECONDS
until_ok() {
  local end=$((SECONDS + $1))
  shift
  while ((SECONDS < end)); do "$@" && return 0; sleep 0.2; done
  return 1
}
# Painted: the page shows neither black (no window yet) nor the window's own
# background (GTK's default theme), which the web view leaves until its first frame.
painted() { [[ ! $(pixel 20 200) =~ ^(#000000|#F6F5F4)$ ]]; }
until_ok 90 painted || { echo "the page never painted"; exit 1; }
sleep 1
# Inside the area the menu covers (it drops from the menu bar at the top left).
before=$(pixel 120 100)
win=$(xdotool search --sync --onlyvisible --pid $pid --name '^Ombrevia$' | head -1)
xdotool windowfocus --sync "$win" 2>/dev/null || true
# A key press sent before the window takes its focus can be lost on a busy
# machine: press again when the menu has not shown after a while.
opened() { test "$(pixel 120 100)" != "$before"; }
xdotool key --window "$win" F10
until_ok 8 opened || { xdotool windowfocus --sync "$win" 2>/dev/null || true; xdotool key --window "$win" F10; until_ok 20 opened; } ||
  { echo "the menu never opened"; exit 1; }
xdotool key --window "$win" Escape
for ((i = 0; i < 100; i++)); do
  now=$(pixel 120 100)
  [[ $now == "$before" ]] && exit 0
  sleep 0.2
done
echo "after the menu closed the page shows $now where it showed $before"
exit 1
EOF
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$home/run.sh" "$app" "$home" 2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
