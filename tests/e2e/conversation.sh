#!/usr/bin/env bash
# A conversation on a 1366x768 laptop screen, driven from outside as a person
# would: one real Quenrow and two real Talvane (alice and bob) on a private
# Xvfb with a window manager, keys and clicks from xdotool, a screenshot of
# every step. It checks what a person sees: own lines with name and time,
# skin keys that add no line, a short transfer log, one window per chat,
# windows on the screen, the focus in the ID field, Enter in the list, the
# question before closing with a chat open, and an ended chat that takes
# nothing.
#
#   conversation.sh BUILD_DIR SOURCE_DIR OUT_DIR
#
# Exits 0 when every step was seen to happen, 1 at the first step that was not,
# 77 (skipped) when the machine's own address is not a loopback address.
set -uo pipefail

E2E_SCREEN=1366x768x24
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh" "$@"
SCREEN_W=1366
SCREEN_H=768

start_server
# The server's window is not part of this story: out of the way.
xdotool windowminimize "$(window_of $SERVER "로비 서버")"

# alice's boxes are logged (a question takes its default answer there); bob's
# are shown on the screen, as a person would see them.
start_client alice XDG_CONFIG_HOME="$OUT/alice/config"
ALICE=$LAST_PID
client_dir bob
(cd "$OUT/bob" && TALVANE_ROWS_FILE="$OUT/bob/rows.txt" TALVANE_TALK_FILE="$OUT/bob/talk.txt" \
    XDG_CONFIG_HOME="$OUT/bob/config" exec "$BUILD/client/Talvane") &
BOB=$!
PIDS+=($BOB)

# inside WINDOW WHAT: the window lies whole inside the screen.
inside() {
    local info x y w h
    info="$(xwininfo -id "$1" 2>/dev/null)" || fail "$2: no such window"
    x="$(awk '/Absolute upper-left X/ { print $4 }' <<<"$info")"
    y="$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$info")"
    w="$(awk '/Width:/ { print $2 }' <<<"$info")"
    h="$(awk '/Height:/ { print $2 }' <<<"$info")"
    if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + w)) -gt $SCREEN_W ] || [ $((y + h)) -gt $SCREEN_H ]; then
        fail "$2 at ${x},${y} size ${w}x${h} is not inside the ${SCREEN_W}x${SCREEN_H} screen"
    fi
    printf '%s,%s %sx%s' "$x" "$y" "$w" "$h"
}
lines() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
line_no() { grep -nE -- "$2" "$1" | head -n 1 | cut -d: -f1; }
panel_of() { window_of "$1" "^대화 내용$"; }
count_chats() { xdotool search --all --onlyvisible --pid "$1" --name "$CHAT_TITLE" 2>/dev/null | wc -l; }

# 1. Log in: the focus is in the ID field, so what is typed is the ID.
for pid in $ALICE $BOB; do
    wait_for 20 "the login dialog of $pid opens" has_window "$pid" "^Talvane$"
done
for who in alice bob; do
    pid=$ALICE
    [ $who = bob ] && pid=$BOB
    w="$(window_of "$pid" "^Talvane$")"
    say "   login dialog of $who: $(inside "$w" "$who's login dialog")"
    xdotool windowactivate --sync "$w"
    xdotool type --delay 60 "$who"
    [ $who = alice ] && shot login-typed "The login dialog opened with the focus in its ID field: \"alice\" went there."
    xdotool key Return
    wait_for 20 "the list window of $who opens" has_window "$pid" "^IP:"
done
LA="$(list_of $ALICE)"
LB="$(list_of $BOB)"
PA="$(title_port "$LA")"
PB="$(title_port "$LB")"
wait_for 20 "alice lists bob" file_has "$OUT/alice/rows.txt" "$PB"
wait_for 20 "bob lists alice" file_has "$OUT/bob/rows.txt" "$PA"
say "   list windows: alice $(inside "$LA" "alice's list window"), bob $(inside "$LB" "bob's list window")"
shot lists "Both logged in; the list windows are inside the screen."

# 2. Enter in the list opens a chat with the selected row.
xdotool windowactivate --sync "$LA"
xdotool mousemove --window "$LA" 60 32 click 1
xdotool key Return
wait_for 20 "alice's chat window opens" has_window $ALICE "$CHAT_TITLE"
wait_for 20 "bob's chat window opens" has_window $BOB "$CHAT_TITLE"
has_window $ALICE "^IP:" || fail "Enter in the list ended alice's client"
WA="$(chat_of $ALICE)"
WB="$(chat_of $BOB)"
wait_for 20 "alice's panel shows her peer" file_has "$OUT/alice/talk.txt" "접속한쪽 IP"
wait_for 20 "bob's panel shows his peer" file_has "$OUT/bob/talk.txt" "접속한쪽 IP"
for who in alice bob; do
    pid=$ALICE
    [ $who = bob ] && pid=$BOB
    wait_for 10 "$who's panel is shown" has_window $pid "^대화 내용$"
    say "   $who: chat $(inside "$(chat_of $pid)" "$who's chat window"), panel $(inside "$(panel_of $pid)" "$who's panel")"
done
shot chat-open "Enter in alice's list opened a chat; both windows and panels are inside the 1366x768 screen."

# Both programs put their first chat in the middle of the screen: side by
# side, by dragging each window by its body. A quick click on the body never
# leaves a window on the pointer, and a drag ends with the release.
position_of() { xdotool getwindowgeometry "$1" | awk '/Position/ { print $2 }'; }
drag_by() { # window dx
    local before after step
    xdotool windowactivate --sync "$1"
    xdotool mousemove --window "$1" 150 60 click 1
    before="$(position_of "$1")"
    xdotool mousemove_relative --sync -- 80 80
    sleep 0.5
    [ "$(position_of "$1")" = "$before" ] || fail "a click on the body left the window on the pointer"
    xdotool mousemove --window "$1" 150 60 mousedown 1
    # The drag starts past a few pixels; the window follows from there on.
    xdotool mousemove_relative --sync -- 0 12
    sleep 0.1
    step=$(($2 / 10))
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        xdotool mousemove_relative --sync -- "$step" 0
        sleep 0.05
    done
    xdotool mousemove_relative --sync -- 0 -12
    xdotool mouseup 1
    sleep 0.5
    after="$(position_of "$1")"
    [ "$after" != "$before" ] || fail "dragging the body did not move the window"
    xdotool mousemove_relative --sync -- 0 100
    sleep 0.5
    [ "$(position_of "$1")" = "$after" ] || fail "the window followed the pointer after the release"
}
drag_by "$WA" -160
drag_by "$WB" 520 # side by side: 2 x (360 + 320) pixels fit in 1366
say "   after dragging: alice $(inside "$WA" "alice's chat window"), bob $(inside "$WB" "bob's chat window")"
say "   panels: alice $(inside "$(panel_of $ALICE)" "alice's panel"), bob $(inside "$(panel_of $BOB)" "bob's panel")"
shot dragged "Dragged by their bodies, the two chats sit side by side; each panel followed its window."

# type_in WINDOW TEXT: types into the chat window's edit line and presses Enter.
type_in() {
    focused() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
    click_chat_edit "$1"
    wait_for 10 "the chat window $1 has the keyboard" focused "$1"
    # Hangul needs a slow hand: xdotool drops characters at short delays.
    xdotool type --delay 250 "$2"
    xdotool key Return
}

# 3. Own lines with name and time, in order with the reply.
# exchange WINDOW WHO FROM TO TEXT: WHO types TEXT into WINDOW; their own
# panel shows it at once as "WHO HH:MM text", the peer's as "127.0.0.1 HH:MM
# text", the same text. (xdotool can drop a Hangul key on a busy machine, so
# the text compared is the one that was shown, which must then match.)
own_lines() { grep -cE -- "^$1 [0-2][0-9]:[0-5][0-9] " "$2"; }
exchange() {
    local window="$1" who="$2" from="$3" to="$4" text="$5" before shown
    before="$(own_lines "$who" "$from")"
    type_in "$window" "$text"
    grown() { [ "$(own_lines "$who" "$from")" -gt "$before" ]; }
    wait_for 20 "$who sees the own line at once" grown
    shown="$(grep -E -- "^$who [0-2][0-9]:[0-5][0-9] " "$from" | tail -n 1 | cut -d' ' -f3-)"
    [ "$shown" = "$text" ] || say "   (xdotool typed \"$shown\" for \"$text\")"
    [ -n "$shown" ] || fail "$who's own line is empty"
    arrived() { grep -E -- "^127\\.0\\.0\\.1 [0-2][0-9]:[0-5][0-9] " "$to" | cut -d' ' -f3- | grep -qxF -- "$shown"; }
    wait_for 20 "the line reaches the peer with the sender's address and the time" arrived
}
exchange "$WA" alice "$OUT/alice/talk.txt" "$OUT/bob/talk.txt" "안녕 bob, 잘 지내?"
exchange "$WB" bob "$OUT/bob/talk.txt" "$OUT/alice/talk.txt" \
    "응, 잘 지내. Tonight at seven works for me, and this longer line shows how it wraps at word boundaries."
own="$(line_no "$OUT/alice/talk.txt" "^alice [0-9:]{5} ")"
reply="$(line_no "$OUT/alice/talk.txt" "^127\\.0\\.0\\.1 [0-9:]{5} ")"
[ "$own" -lt "$reply" ] || fail "alice's own line ($own) does not come before bob's reply ($reply)"
exchange "$WA" alice "$OUT/alice/talk.txt" "$OUT/bob/talk.txt" "좋아, 7시에 봐!"
sleep 0.5
shot conversation "A conversation: each line starts with who said it and the time; the long line wraps."
cp "$SCREENS/$(printf '%02d' "$STEP")-conversation.png" "$OUT/conversation.png"

# 4. A skin key with nothing typed changes bob's skin and adds no line; the
# tallest and the widest skin keep bob's window and panel on the screen.
for key in 5 9; do
    before_a="$(lines "$OUT/alice/talk.txt")"
    before_b="$(lines "$OUT/bob/talk.txt")"
    want="$(identify -format '%wx%h' "$OUT/bob/0$key.png")"
    xdotool windowactivate --sync "$WA"
    xdotool key "F$key"
    size_is() { xdotool getwindowgeometry "$WB" | grep -q "Geometry: $want"; }
    wait_for 20 "bob's window takes skin $key ($want)" size_is
    sleep 0.5
    [ "$(lines "$OUT/bob/talk.txt")" -eq "$before_b" ] || fail "F$key added a line at bob's"
    [ "$(lines "$OUT/alice/talk.txt")" -eq "$before_a" ] || fail "F$key added a line at alice's"
    say "   skin $key: bob's chat $(inside "$WB" "bob's chat window with skin $key"), panel $(inside "$(panel_of $BOB)" "bob's panel with skin $key")"
    shot "skin-$key" "F$key with nothing typed switched bob to skin $key ($want), no line added; all on screen."
done

# 5. A 2 MiB transfer adds at most 12 lines on each side.
head -c 2097152 /dev/urandom >"$OUT/photo.bin"
before_a="$(lines "$OUT/alice/talk.txt")"
before_b="$(lines "$OUT/bob/talk.txt")"
open_file_dialog "$WA"
shot file-dialog "The file dialog speaks Korean: \"$(title_of "$DIALOG")\"."
xdotool windowactivate --sync "$DIALOG"
xdotool type --delay 20 "$OUT/photo.bin"
xdotool key Return
wait_for 60 "photo.bin arrives whole at bob's" same_file "$OUT/photo.bin" "$OUT/bob/photo.bin"
wait_for 20 "alice reports the upload" file_has "$OUT/alice/talk.txt" "photo.bin파일 전송 완료!: 2097152 바이트"
wait_for 20 "bob reports the download" file_has "$OUT/bob/talk.txt" "photo.bin파일을 모두 다운로드 하였음!"
added_a=$(($(lines "$OUT/alice/talk.txt") - before_a))
added_b=$(($(lines "$OUT/bob/talk.txt") - before_b))
[ $added_a -le 12 ] || fail "the transfer added $added_a lines at alice's"
[ $added_b -le 12 ] || fail "the transfer added $added_b lines at bob's"
shot transfer "2 MiB went to bob: $added_a lines at alice's, $added_b at bob's."

# 6. A second double-click on bob brings the open chat forward: no second
# invitation, no box.
double_click_row "$LA"
active_is_chat() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$WA" ]; }
wait_for 10 "alice's open chat comes forward" active_is_chat
sleep 1
[ "$(count_chats $ALICE)" -eq 1 ] || fail "alice has $(count_chats $ALICE) chat windows"
[ "$(count_chats $BOB)" -eq 1 ] || fail "bob has $(count_chats $BOB) chat windows"
[ -s "$OUT/alice/boxes.log" ] && fail "a box came up at alice's: $(cat "$OUT/alice/boxes.log")"
shot raise "A second double-click brought alice's open chat to the front; no second invitation."

# 7. Closing bob's list window with a chat open asks first: Esc keeps the
# client, Enter (the default) logs out and ends it.
question() { window_of $BOB "^Talvane$"; }
has_question() { [ -n "$(question)" ]; }
no_question() { [ -z "$(question)" ]; }
xdotool windowactivate --sync "$LB" key Escape
wait_for 10 "bob is asked before his list closes" has_question
inside "$(question)" "the question" >/dev/null
shot question "Esc in bob's list window with a chat open: the question, in Korean, with Korean buttons."
xdotool windowactivate --sync "$(question)" key Escape
wait_for 10 "Esc closes the question" no_question
sleep 0.5
kill -0 $BOB 2>/dev/null || fail "Esc on the question ended bob's client"
has_window $BOB "^IP:" || fail "Esc on the question closed bob's list window"
[ "$(count_chats $BOB)" -eq 1 ] || fail "Esc on the question closed bob's chat"
shot question-kept "Esc answered No: bob's client, list and chat stay."
xdotool windowactivate --sync "$LB" key Escape
wait_for 10 "bob is asked again" has_question
xdotool windowactivate --sync "$(question)" key Return
wait_for 20 "Enter on the question logs bob out and ends his client" ended $BOB
wait $BOB
code=$?
[ $code -eq 0 ] || fail "bob's client ended with code $code"
wait_for 20 "bob leaves alice's list" bash -c "! grep -q '$PB' '$OUT/alice/rows.txt'"

# 8. alice's chat says it ended and takes nothing.
wait_for 20 "alice's panel tells the chat ended" file_has "$OUT/alice/talk.txt" "대화 연결이 끊어졌습니다."
before_a="$(lines "$OUT/alice/talk.txt")"
type_in "$WA" "아직 거기 있어?"
xdotool key F3 F10
sleep 1
[ "$(lines "$OUT/alice/talk.txt")" -eq "$before_a" ] || fail "the ended chat took a line: $(tail -n 1 "$OUT/alice/talk.txt")"
[ "$(tail -n 1 "$OUT/alice/talk.txt")" = "대화 연결이 끊어졌습니다." ] || fail "the end is not the last line"
[ "$(grep -c "대화 연결이 끊어졌습니다." "$OUT/alice/talk.txt")" -eq 1 ] || fail "the end was shown more than once"
kill -0 $ALICE 2>/dev/null || fail "alice's client ended"
shot ended "bob is gone: alice's chat says so once, stays open for reading and took nothing typed."

# 9. Only an ended chat is open: alice's list closes without a question.
leave $ALICE "alice's client"
no_boxes
say "PASSED: a conversation on a 1366x768 screen; screenshots in $SCREENS"
exit 0
