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

start_server
start_client c1 TALVANE_AUTO_LOGIN=1
C1=$LAST_PID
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
    double_click_row "$L1"
    wait_for 20 "the chat window opens" has_window $C1 "$CHAT_TITLE"
}
quit_chat() {
    click_chat_button "$(chat_of $C1)" quit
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
leave $C1 "the client"
no_boxes
say "PASSED: the inviter's chat port against a stalled peer, a flood and a bad hello; screenshots in $SCREENS"
exit 0
