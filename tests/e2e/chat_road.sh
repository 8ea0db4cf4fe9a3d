#!/usr/bin/env bash
# The whole road of a chat, driven from outside as a person would: one real
# Quenrow and two real Talvane on a private Xvfb with a window manager, keys
# and clicks from xdotool, a screenshot of every step.
#
#   chat_road.sh BUILD_DIR SOURCE_DIR OUT_DIR
#
# Exits 0 when every step was seen to happen, 1 at the first step that was not.
set -uo pipefail

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh" "$@"

# --- the programs, each in its own working directory --------------------------
start_server
shot quenrow "Quenrow is up, serving the lobby on port 8300."

start_client c1
C1=$LAST_PID
start_client c2
C2=$LAST_PID

# 1. Log in: OK in each login dialog.
for pid in $C1 $C2; do
    wait_for 20 "the login dialog of $pid opens" has_window "$pid" "^Talvane$"
done
shot login "Both clients show their login dialog."
log_in $C1
log_in $C2
L1="$(list_of $C1)"
L2="$(list_of $C2)"
P1="$(title_port "$L1")"
P2="$(title_port "$L2")"
say "logged in: client 1 on port $P1, client 2 on port $P2"

# 2. Each list shows the other, and only the other.
wait_for 20 "client 1 lists client 2" file_has "$OUT/c1/rows.txt" "$P2"
wait_for 20 "client 2 lists client 1" file_has "$OUT/c2/rows.txt" "$P1"
file_has "$OUT/c1/rows.txt" "$P1" && fail "client 1 lists itself"
shot lists "Each list window shows the other client, and not itself."

# 3. A double-click on the row opens a chat on both sides.
open_chat "$L1" $C1 "client 1" $C2 "client 2"
W1="$(chat_of $C1)"
W2="$(chat_of $C2)"
wait_for 20 "client 1's panel shows its peer" file_has "$OUT/c1/talk.txt" "접속한쪽 IP"
wait_for 20 "client 2's panel shows its peer" file_has "$OUT/c2/talk.txt" "접속한쪽 IP"
shot chat-open "A double-click opened a chat on both sides; each panel shows its peer's address."

# 4. A Korean text typed on one side appears on the other.
TEXT="안녕하세요 hello"
click_chat_edit "$W1"
xdotool type --delay 300 "$TEXT"
xdotool key Return
wait_for 20 "the text reaches client 2's panel" file_has "$OUT/c2/talk.txt" "$TEXT"
shot text "\"$TEXT\", typed in client 1's chat window, appeared in client 2's panel."

# 5. F3 switches the peer's skin: its window takes the size of 03.png.
want="$(identify -format '%wx%h' "$OUT/c2/03.png")"
xdotool key F3
size_is() { xdotool getwindowgeometry "$W2" | grep -q "Geometry: $want"; }
wait_for 20 "client 2's window takes skin 3 ($want)" size_is
shot skin3 "F3 switched client 2's window to skin 3 ($want)."

# 6. Files both ways; one of them completes a copy that was cut short earlier.
head -c 3000000 /dev/urandom >"$OUT/one.bin"
head -c 1500000 /dev/urandom >"$OUT/two.bin"
head -c 2000000 /dev/urandom >"$OUT/three.bin"
# Arrived in part before: client 2 kept it with its incomplete files.
mkdir -p "$OUT/c2/.partial"
head -c 700000 "$OUT/three.bin" >"$OUT/c2/.partial/three.bin"
send_file "$W1" "$OUT/one.bin"
wait_for 60 "one.bin arrives whole at client 2" same_file "$OUT/one.bin" "$OUT/c2/one.bin"
wait_for 20 "client 2 reports the download" file_has "$OUT/c2/talk.txt" "one.bin파일을 모두 다운로드 하였음!"
wait_for 20 "client 1 reports the upload" file_has "$OUT/c1/talk.txt" "one.bin파일 전송 완료!: 3000000 바이트"
shot file-1-to-2 "one.bin (3,000,000 bytes) went from client 1 to client 2, byte for byte."
send_file "$W2" "$OUT/two.bin"
wait_for 60 "two.bin arrives whole at client 1" same_file "$OUT/two.bin" "$OUT/c1/two.bin"
shot file-2-to-1 "two.bin (1,500,000 bytes) went from client 2 to client 1, byte for byte."
send_file "$W1" "$OUT/three.bin"
wait_for 60 "three.bin is completed at client 2" same_file "$OUT/three.bin" "$OUT/c2/three.bin"
wait_for 20 "client 2 reports the completed download" file_has "$OUT/c2/talk.txt" "three.bin파일을 모두 다운로드 하였음!"
wait_for 20 "client 2 was told what remained" file_has "$OUT/c2/talk.txt" "-> 받을 데이터 크기: 1300000"
shot file-resumed "three.bin, cut short at 700,000 bytes earlier, was completed by appending 1,300,000 bytes."

# 7. Quit on one side: the other is told.
click_chat_button "$W1" quit
wait_for 20 "client 2 is told that the peer left" file_has "$OUT/c2/talk.txt" "상대방이 연결을 끊었습니다."
gone() { ! has_window $C1 "$CHAT_TITLE"; }
wait_for 20 "client 1's chat window closes" gone
shot quit "\"종료\" on client 1 closed its chat; client 2 was told \"상대방이 연결을 끊었습니다.\""

# 8. Closing both list windows logs both out; a newcomer then sees nobody.
for pid in $C1 $C2; do
    leave "$pid"
done
mkdir -p "$OUT/c3"
: >"$OUT/c3/rows.txt.want"
(cd "$OUT/c3" && BOX_LOG_FILE="$OUT/c3/boxes.log" TALVANE_AUTO_LOGIN=1 TALVANE_ROWS_FILE="$OUT/c3/rows.txt" \
    exec "$BUILD/client/Talvane") &
C3=$!
PIDS+=($C3)
wait_for 20 "a newcomer gets its first list" test -f "$OUT/c3/rows.txt"
[ -s "$OUT/c3/rows.txt" ] && fail "the server still lists users who logged out: $(cat "$OUT/c3/rows.txt")"
shot empty "Both list windows closed and logged out: a newcomer sees nobody online."
xdotool windowactivate --sync "$(window_of $C3 "^IP:")" key Escape
wait_for 20 "the newcomer ends" ended $C3

# No message box came up anywhere.
no_boxes
say "PASSED: the whole road of a chat, screenshots in $SCREENS"
exit 0
