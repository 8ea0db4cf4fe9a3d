#!/usr/bin/env bash
# A real Talvane invites a user played by bad_invitee, twice, with a
# double-click as a person would. The first time the invitee stalls after two
# bytes and floods the chat port with 199 more connections: the chat window
# must still close with "종료", whose quit reaches the stalled peer. The second
# time the hello has no terminator and bad records follow: the greeting after
# them and the quit must still be shown. The client stays up, shows no box,
# and logs out when its list window closes.
#
#   inviter_chat_port.sh BUILD_DIR SOURCE_DIR OUT_DIR
set -uo pipefail

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh" "$@"

mkdir -p "$OUT/server" "$OUT/c1"
cp "$SOURCE"/client/resources/skins/*.png "$OUT/c1/"

(cd "$OUT/server" && BOX_LOG_FILE="$OUT/server/boxes.log" exec "$BUILD/server/Quenrow") &
SERVER=$!
PIDS+=($SERVER)
wait_for 20 "the Quenrow window opens" has_window $SERVER "로비 서버"

(cd "$OUT/c1" && BOX_LOG_FILE="$OUT/c1/boxes.log" TALVANE_AUTO_LOGIN=1 TALVANE_ROWS_FILE="$OUT/c1/rows.txt" \
    TALVANE_TALK_FILE="$OUT/c1/talk.txt" exec "$BUILD/client/Talvane") &
C1=$!
PIDS+=($C1)
wait_for 20 "the client's list window opens" has_window $C1 "^IP:"
L1="$(window_of $C1 "^IP:")"

"$BUILD/tests/bad_invitee" >"$OUT/invitee.log" 2>&1 &
INVITEE=$!
PIDS+=($INVITEE)
wait_for 20 "the invitee registers" file_has "$OUT/invitee.log" "registered on port"
port="$(sed -n 's/registered on port //p' "$OUT/invitee.log")"
wait_for 20 "the client lists the invitee" file_has "$OUT/c1/rows.txt" "$port"

alive() { kill -0 $C1 2>/dev/null || fail "the client ended"; }
invite() {
    xdotool windowactivate --sync "$L1"
    xdotool mousemove --window "$L1" 60 32 click --repeat 2 --delay 80 1
    wait_for 20 "the chat window opens" has_window $C1 "$CHAT_TITLE"
}
quit_chat() {
    local w geometry
    w="$(window_of $C1 "$CHAT_TITLE")"
    geometry="$(xdotool getwindowgeometry "$w" | awk '/Geometry/ { print $2 }')"
    xdotool windowactivate --sync "$w"
    xdotool mousemove --window "$w" $((${geometry%x*} / 2 + ${geometry%x*} / 4 + 20)) $((${geometry#*x} - 10)) click 1
    gone() { ! has_window $C1 "$CHAT_TITLE"; }
    wait_for 20 "the chat window closes" gone
}

# 1. A stalled peer and a flood on the chat port.
invite
wait_for 20 "the invitee floods the chat port" file_has "$OUT/invitee.log" "flooded"
alive
shot flooded "The chat port took one stalled peer and a flood of 199 connections; the window is up."
quit_chat
wait_for 30 "the quit reaches the stalled peer" file_has "$OUT/invitee.log" "quit received"
shot flood-quit "\"종료\" closed the chat; the stalled peer got the quit record."

# 2. A hello with no terminator, a code no skin has, random bytes, then a greeting and a quit.
invite
wait_for 20 "the invitee's bad records go out" file_has "$OUT/invitee.log" "greeting and quit sent"
wait_for 20 "the greeting after the bad records is shown" file_has "$OUT/c1/talk.txt" "안녕하세요"
wait_for 20 "the quit is shown" file_has "$OUT/c1/talk.txt" "상대방이 연결을 끊었습니다."
file_has "$OUT/c1/talk.txt" "코드 7777" || fail "the record with code 7777 was not shown"
alive
shot bad-hello "After a bad hello and bad records, the greeting and the quit were shown."
quit_chat

wait_for 20 "the invitee logs out" file_has "$OUT/invitee.log" "logged out"
wait $INVITEE || fail "the invitee failed: $(cat "$OUT/invitee.log")"
xdotool windowactivate --sync "$L1" key Escape
ended() { ! kill -0 $C1 2>/dev/null; }
wait_for 20 "the client ends after its list window closed" ended
wait $C1
code=$?
[ $code -eq 0 ] || fail "the client ended with code $code"
for f in "$OUT"/*/boxes.log; do
    [ -s "$f" ] && fail "unexpected message boxes in $f"
done
say "PASSED: the inviter's chat port against a stalled peer, a flood and a bad hello; screenshots in $SCREENS"
exit 0
