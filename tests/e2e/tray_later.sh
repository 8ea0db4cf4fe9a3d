#!/usr/bin/env bash
# A tray that appears after Talvane has logged in: the client's icon asks the
# tray to dock it. The tray is played by tray_host, which only reports docks.
#
#   tray_later.sh BUILD_DIR SOURCE_DIR OUT_DIR
set -uo pipefail

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh" "$@"

mkdir -p "$OUT/server" "$OUT/c"
cp "$SOURCE"/client/resources/skins/*.png "$OUT/c/"
(cd "$OUT/server" && BOX_LOG_FILE="$OUT/server/boxes.log" exec "$BUILD/server/Quenrow") &
PIDS+=($!)
wait_for 20 "the Quenrow window opens" has_window $! "로비 서버"

(cd "$OUT/c" && TALVANE_AUTO_LOGIN=1 BOX_LOG_FILE="$OUT/c/boxes.log" XDG_CONFIG_HOME="$OUT/c/config" \
    exec "$BUILD/client/Talvane") &
CLIENT=$!
PIDS+=($CLIENT)
wait_for 20 "the list window opens" has_window $CLIENT "^IP:"
# Longer than the client's look for a tray: it found none and goes on looking.
sleep 3
shot no-tray "Logged in on a desktop without a tray."

"$BUILD/tests/tray_host" >"$OUT/tray.log" 2>&1 &
PIDS+=($!)
wait_for 10 "the tray is ready" file_has "$OUT/tray.log" "tray ready"
wait_for 10 "the client's icon asks the tray to dock it" file_has "$OUT/tray.log" "dock "
icon="$(sed -n 's/^dock //p' "$OUT/tray.log" | head -n 1)"
owner="$(xprop -id "$icon" _NET_WM_PID 2>/dev/null | grep -o '[0-9]*$')"
[ "$owner" = "$CLIENT" ] || fail "the docked window $icon belongs to '${owner:-nobody}', not to Talvane ($CLIENT)"
shot tray "A tray appeared: Talvane's icon asked to be docked ($icon)."
say "The tray that came later got Talvane's icon."
