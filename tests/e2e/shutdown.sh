#!/usr/bin/env bash
# A real Talvane is told to end (SIGTERM) while each kind of window or box is
# open, with real boxes on a private Xvfb (BOX_LOG_FILE unset). Each time it
# must be gone within 3 s:
#   1. the login dialog;
#   2. the box of a login that finds no server (the program ends instead of
#      bringing the login dialog back);
#   3. the list window, nothing else;
#   4. a box that a worker handed over: an invitation whose source refuses
#      the chat connection makes the chat's connect fail ("connect()");
#   5. the file dialog of a connected chat window.
#
#   shutdown.sh BUILD_DIR SOURCE_DIR OUT_DIR
set -uo pipefail

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh" "$@"

LIMIT_MS=3000
mkdir -p "$OUT/c"
cp "$SOURCE"/client/resources/skins/*.png "$OUT/c/"

start_client() {
    (cd "$OUT/c" && exec env -u BOX_LOG_FILE "$@" "$BUILD/client/Talvane") &
    CLIENT=$!
    PIDS+=($CLIENT)
}
# ends_in_time CASE EXPECTED_CODE: SIGTERM, then the client must be gone within LIMIT_MS.
ends_in_time() {
    local start now code
    start=$(date +%s%N)
    kill -TERM $CLIENT
    while kill -0 $CLIENT 2>/dev/null; do
        now=$(date +%s%N)
        if [ $(((now - start) / 1000000)) -gt $LIMIT_MS ]; then
            shot "$1-hangs"
            fail "$1: still running ${LIMIT_MS} ms after SIGTERM"
        fi
        sleep 0.05
    done
    now=$(date +%s%N)
    wait $CLIENT
    code=$?
    [ "$code" -eq "$2" ] || fail "$1: exit code $code, expected $2"
    say "$1: ended $(((now - start) / 1000000)) ms after SIGTERM, exit code $code"
}

# 1. The login dialog.
start_client
wait_for 20 "the login dialog opens" has_window $CLIENT "^Talvane$"
shot login "The login dialog is open."
ends_in_time "login dialog" 0

# 2. No server: the box of the login.
bash -c "exec 3<>/dev/tcp/127.0.0.1/8300" 2>/dev/null && fail "something already serves the lobby port"
start_client TALVANE_AUTO_LOGIN=1
wait_for 20 "the no-server box opens" has_window $CLIENT "^서버연결과 실패$"
shot no-server-box "The login found no server; its box is open."
ends_in_time "no-server box" 0

start_server

login() {
    start_client TALVANE_AUTO_LOGIN=1
    wait_for 20 "the client's list window opens" has_window $CLIENT "^IP:"
    LIST="$(window_of $CLIENT "^IP:")"
}

# 3. The list window alone.
login
ends_in_time "list window" 0

# A chat request for the client's listener: ip text 255.255.255.255, base port 1000.
invite_unreachable() {
    local port zeros
    port="$(title_of "$LIST" | sed -n 's/.*Port:\([0-9]*\).*/\1/p')"
    [ -n "$port" ] || fail "no port in the list window's title"
    zeros() { head -c "$1" /dev/zero; }
    {
        printf '\x03\x00\x00\x00'
        printf '2\x005\x005\x00.\x002\x005\x005\x00.\x002\x005\x005\x00.\x002\x005\x005\x00'
        zeros 98
        printf '\xe8\x03\x00\x00'
        zeros 256
    } >"$OUT/request.bin"
    bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && cat '$OUT/request.bin' >&3" || fail "the listener takes no request"
}

# 4. A box handed over by the chat's worker.
login
invite_unreachable
wait_for 20 "the chat window opens" has_window $CLIENT "^대화$"
# The invited side dials where the request came from, which refuses: the box
# comes when it gives up after 30 s.
wait_for 45 "the connect() box opens" has_window $CLIENT "^connect\(\)$"
shot worker-box "The invited chat could not connect; its box is open over the chat window."
ends_in_time "box from a worker" 0

# 5. The file dialog of a chat window: only a connected chat offers files,
# so an inviter played by bad_invitee takes the connection and holds it.
"$BUILD/tests/bad_invitee" --inviter 1000 >"$OUT/inviter.log" 2>&1 &
PIDS+=($!)
wait_for 10 "the played inviter listens" file_has "$OUT/inviter.log" listening
login
invite_unreachable
wait_for 20 "the chat connects" file_has "$OUT/inviter.log" "hello received"
wait_for 20 "the chat window opens" has_window $CLIENT "^대화$"
chat="$(window_of $CLIENT "^대화$")"
geometry="$(xdotool getwindowgeometry "$chat" | awk '/Geometry/ { print $2 }')"
xdotool windowactivate --sync "$chat"
xdotool mousemove --window "$chat" $((${geometry%x*} / 4 + 20)) $((${geometry#*x} - 10)) click 1
wait_for 20 "the file dialog opens" has_window $CLIENT "Open|열기"
shot file-dialog "The chat window's file dialog is open."
ends_in_time "file dialog" 0

say "Talvane ended within ${LIMIT_MS} ms of SIGTERM in every case."
