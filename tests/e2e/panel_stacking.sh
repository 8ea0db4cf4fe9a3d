#!/usr/bin/env bash
# Where the talk panels lie among the windows, on a real window manager: one
# real Quenrow and two real Talvane (alice and bob) with a chat open between
# them, both chats in the middle of the screen. Each panel is a tool window
# transient for its own chat and not kept above: above its chat, under the
# other program's window when that is raised, and never over a dialog or a
# box, which stay fully visible. Then Quenrow, closed from its window while
# both are online, asks first.
#
#   panel_stacking.sh BUILD_DIR SOURCE_DIR OUT_DIR
set -uo pipefail

E2E_SCREEN=1366x768x24
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh" "$@"

mkdir -p "$OUT/server" "$OUT/alice" "$OUT/bob"
for c in alice bob; do cp "$SOURCE"/client/resources/skins/*.png "$OUT/$c/"; done

(cd "$OUT/server" && BOX_LOG_FILE="$OUT/server/boxes.log" exec "$BUILD/server/Quenrow") &
SERVER=$!
PIDS+=($SERVER)
wait_for 20 "the Quenrow window opens" has_window $SERVER "로비 서버"
SW="$(window_of $SERVER "로비 서버")"
xdotool windowminimize "$SW"

# Neither logs its boxes: they are real windows here.
start_client() {
    (cd "$OUT/$1" && TALVANE_AUTO_LOGIN=1 TALVANE_ROWS_FILE="$OUT/$1/rows.txt" TALVANE_TALK_FILE="$OUT/$1/talk.txt" \
        XDG_CONFIG_HOME="$OUT/$1/config" exec env -u BOX_LOG_FILE "$BUILD/client/Talvane") &
    PIDS+=($!)
}
start_client alice
ALICE=$!
wait_for 20 "alice's list window opens" has_window $ALICE "^IP:"
start_client bob
BOB=$!
wait_for 20 "bob's list window opens" has_window $BOB "^IP:"
LA="$(window_of $ALICE "^IP:")"
LB="$(window_of $BOB "^IP:")"
PB="$(title_of "$LB" | sed 's/.*Port://')"
wait_for 20 "alice lists bob" file_has "$OUT/alice/rows.txt" "$PB"

xdotool windowactivate --sync "$LA"
xdotool mousemove --window "$LA" 60 32 click 1
xdotool key Return
chat_of() { window_of "$1" "$CHAT_TITLE"; }
panel_of() { window_of "$1" "^대화 내용$"; }
wait_for 20 "alice's chat connects" file_has "$OUT/alice/talk.txt" "접속한쪽 IP"
wait_for 20 "bob's chat connects" file_has "$OUT/bob/talk.txt" "접속한쪽 IP"
wait_for 10 "alice's panel is shown" has_window $ALICE "^대화 내용$"
wait_for 10 "bob's panel is shown" has_window $BOB "^대화 내용$"
CA="$(chat_of $ALICE)"
CB="$(chat_of $BOB)"
PA="$(panel_of $ALICE)"
PNB="$(panel_of $BOB)"
NAMES=([$CA]="alice's chat" [$CB]="bob's chat" [$PA]="alice's panel" [$PNB]="bob's panel"
       [$LA]="alice's list" [$LB]="bob's list")
name_of() { printf '%s' "${NAMES[$1]:-window $1}"; }

# Client windows from bottom to top, as decimal ids.
stacking() {
    xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*' | while read -r id; do echo $((id)); done
}
level_of() { stacking | grep -nx -- "$1" | cut -d: -f1; }
# is_above A B: A lies above B.
is_above() {
    local a b
    a="$(level_of "$1")"
    b="$(level_of "$2")"
    [ -n "$a" ] && [ -n "$b" ] && [ "$a" -gt "$b" ]
}
expect_above() { is_above "$1" "$2" || fail "$(name_of "$1") is not above $(name_of "$2"): $(stacking | tr '\n' ' ')"; }
# rect_of WINDOW: x y w h on the screen, the window manager's frame included.
rect_of() {
    local info x y w h ext l r t b
    info="$(xwininfo -id "$1" 2>/dev/null)" || return 1
    x="$(awk '/Absolute upper-left X/ { print $4 }' <<<"$info")"
    y="$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$info")"
    w="$(awk '/Width:/ { print $2 }' <<<"$info")"
    h="$(awk '/Height:/ { print $2 }' <<<"$info")"
    ext="$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')"
    IFS=, read -r l r t b <<<"${ext:-0,0,0,0}"
    echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
overlaps() { # x1 y1 w1 h1 x2 y2 w2 h2
    [ "$1" -lt $(($5 + $7)) ] && [ "$5" -lt $(($1 + $3)) ] && [ "$2" -lt $(($6 + $8)) ] && [ "$6" -lt $(($2 + $4)) ]
}
# expect_uncovered WINDOW WHAT: no shown window above it overlaps it.
expect_uncovered() {
    local rect level other
    read -r -a rect <<<"$(rect_of "$1")"
    level="$(level_of "$1")"
    [ -n "$level" ] || fail "$2 is not among the managed windows"
    for other in $(stacking | tail -n +$((level + 1))); do
        viewable "$other" || continue
        # shellcheck disable=SC2046
        overlaps "${rect[@]}" $(rect_of "$other") && fail "$2 is covered by $(name_of "$other") ($(rect_of "$other"))"
    done
    say "   $2 at ${rect[*]} lies under no other window"
}
# overlap_count WINDOW: how many panels share some of its area.
overlap_count() {
    local rect n=0 p
    read -r -a rect <<<"$(rect_of "$1")"
    for p in $PA $PNB; do
        # shellcheck disable=SC2046
        overlaps "${rect[@]}" $(rect_of "$p") && n=$((n + 1))
    done
    echo $n
}

# 1. What each panel tells the window manager.
for who in alice bob; do
    panel=$PA chat=$CA
    [ $who = bob ] && panel=$PNB chat=$CB
    state="$(xprop -id "$panel" _NET_WM_STATE)"
    grep -q _NET_WM_STATE_ABOVE <<<"$state" && fail "$who's panel is kept above: $state"
    xprop -id "$panel" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_UTILITY \
        || fail "$who's panel is not a tool window: $(xprop -id "$panel" _NET_WM_WINDOW_TYPE)"
    owner="$(xprop -id "$panel" WM_TRANSIENT_FOR | grep -o '0x[0-9a-f]*')"
    [ -n "$owner" ] && [ $((owner)) -eq "$chat" ] \
        || fail "$who's panel is transient for '${owner:-nothing}', not for its chat $(printf '0x%x' "$chat")"
    say "   $who's panel: $state; transient for its chat $owner"
done
shot panels "Both chats and panels are open; no panel is kept above, each is transient for its chat."

# 2. Raising a chat puts its panel above it and the other program's panel under it.
xdotool windowactivate --sync "$CB"
sleep 0.3
expect_above "$PNB" "$CB"
expect_above "$CB" "$PA"
xdotool windowactivate --sync "$CA"
sleep 0.3
expect_above "$PA" "$CA"
expect_above "$CA" "$PNB"
shot raised "alice's chat raised: her panel above it, bob's panel and chat under it."

# 3. alice's file dialog is fully visible with both chats and panels open.
geometry="$(xdotool getwindowgeometry "$CA" | awk '/Geometry/ { print $2 }')"
xdotool mousemove --window "$CA" $((${geometry%x*} / 4 + 20)) $((${geometry#*x} - 10)) click 1
wait_for 20 "alice's file dialog opens" has_window $ALICE "^(Open|열기)$"
DIALOG="$(window_of $ALICE "^(Open|열기)$")"
sleep 0.5
say "   the file dialog shares its area with $(overlap_count "$DIALOG") panel(s)"
expect_uncovered "$DIALOG" "alice's file dialog"
expect_above "$DIALOG" "$PA"
shot file-dialog "alice's file dialog is above both panels and fully visible."
xdotool windowactivate --sync "$DIALOG" key Escape
wait_for 10 "Esc closes the file dialog" bash -c "! xdotool search --all --onlyvisible --pid $ALICE --name '^(Open|열기)$' | grep -q ."

# 4. A box: bob's question before his list closes with a chat open.
question() { window_of $BOB "^Talvane$"; }
has_question() { [ -n "$(question)" ]; }
no_question() { [ -z "$(question)" ]; }
xdotool windowactivate --sync "$CB"
xdotool windowactivate --sync "$LB" key Escape
wait_for 10 "bob is asked before his list closes" has_question
sleep 0.5
BOX="$(question)"
say "   the question shares its area with $(overlap_count "$BOX") panel(s)"
expect_uncovered "$BOX" "bob's question"
expect_above "$BOX" "$PNB"
shot question "bob's question is above his panel and fully visible."
xdotool windowactivate --sync "$BOX" key Escape
wait_for 10 "Esc closes the question" no_question
kill -0 $BOB 2>/dev/null || fail "Esc on the question ended bob's client"

# 5. Quenrow closed from its window (Alt+F4) while users are online asks
# first; its boxes are logged here, where a question takes its default, Yes.
gone() { ! ps -p "$1" -o stat= 2>/dev/null | grep -qv Z; }
xdotool windowactivate --sync "$SW" key alt+F4
wait_for 10 "Quenrow asks before it ends" file_has "$OUT/server/boxes.log" "접속 중인 사용자가 있습니다. 서버를 끝낼까요?"
wait_for 10 "Quenrow ends on the default answer" gone $SERVER
say "   Quenrow asked: $(cat "$OUT/server/boxes.log")"
# The clients' logout now finds no server, and bob's box about it would hold
# up his end: a second signal ends a client without waiting.
for pid in $BOB $ALICE; do
    kill $pid
    for _ in $(seq 30); do gone $pid && break; sleep 0.1; done
    gone $pid || kill $pid
done

say "Each panel stays with its chat; the file dialog and the box lie under no window."
