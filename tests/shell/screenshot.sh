#!/usr/bin/env bash
# Manual check: starts the built app on a private X server and session bus with
# a throw-away HOME, waits, and saves a screenshot of the screen, to look at.
#   tests/shell/screenshot.sh [out.png] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-shell-screenshot.png}")
wait=${2:-6}
inner=$(mktemp)
trap 'rm -f "$inner"' EXIT
cat > "$inner" <<INNER
#!/usr/bin/env bash
export HOME=\$(mktemp -d) WEBKIT_DISABLE_COMPOSITING_MODE=1
"$root/build/src/platform/ombrevia" &
app=\$!
sleep "$wait"
import -window root "$out"
kill \$app
wait \$app 2>/dev/null || true
rm -rf "\$HOME"
INNER
chmod +x "$inner"
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- "$inner" 2>/dev/null
echo "saved $out"
