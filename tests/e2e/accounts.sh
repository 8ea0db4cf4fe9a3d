#!/usr/bin/env bash
# Two people sign up through the dialogs, as they would: one real Quenrow
# keeping its accounts in a folder of its own and two real Talvane on a
# private Xvfb with a window manager, driven by xdotool, a screenshot of every
# step. Each sees the other by 대화명, and their chat names them so.
#
#   accounts.sh BUILD_DIR SOURCE_DIR OUT_DIR
set -uo pipefail

E2E_SCREEN=1366x768x24
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh" "$@"

mkdir -p "$OUT/server/state"
start_server env QUENROW_STATE_DIR="$OUT/server/state"
xdotool windowminimize "$(window_of $SERVER "로비 서버")"

start_client alice XDG_CONFIG_HOME="$OUT/alice/config" XDG_DATA_HOME="$OUT/alice/data"
ALICE=$LAST_PID
start_client bob XDG_CONFIG_HOME="$OUT/bob/config" XDG_DATA_HOME="$OUT/bob/data"
BOB=$LAST_PID

# sign_up PID ID NICKNAME PASSWORD: "가입하기" in the login dialog, the four
# fields in their tab order, Enter; the list window follows.
sign_up() {
    local pid="$1" id="$2" nickname="$3" password="$4" login form
    wait_for 20 "the login dialog of $id opens" has_window "$pid" "^Talvane$"
    login="$(window_of "$pid" "^Talvane$")"
    xdotool windowactivate --sync "$login"
    # From the ID field: the server, the password, then "가입하기".
    xdotool key --clearmodifiers Tab Tab Tab space
    wait_for 10 "$id's sign-up dialog opens" has_window "$pid" "^가입하기$"
    form="$(window_of "$pid" "^가입하기$")"
    xdotool windowactivate --sync "$form"
    xdotool type --delay 60 "$id"
    xdotool key Tab
    # Hangul needs a slow hand: xdotool drops characters at short delays.
    xdotool type --delay 250 "$nickname"
    xdotool key Tab
    xdotool type --delay 60 "$password"
    xdotool key Tab
    xdotool type --delay 60 "$password"
    shot "sign-up-$id" "$id filled the sign-up dialog (ID, 대화명, 비밀번호, 비밀번호 확인)."
    xdotool key Return
    wait_for 20 "$id is signed in and sees the list window" has_window "$pid" "^IP:"
}
sign_up $ALICE alice "앨리스" "alice-pw-1"
sign_up $BOB bob "밥" "bob-pw-2"
[ -f "$OUT/server/state/accounts.sqlite" ] || fail "the server keeps no accounts file"
grep -qa "alice-pw-1" "$OUT/server/state/accounts.sqlite" "$OUT"/server/state/accounts.sqlite-wal 2>/dev/null \
    && fail "a password reached the server's files"

# Each lists the other by ID and 대화명 (rows file: ip, port, id, nickname).
nickname_of_row() { awk -F'\t' -v id="$2" '$3 == id { print $4 }' "$1" 2>/dev/null; }
lists() { [ "$(nickname_of_row "$1" "$2")" = "$3" ]; }
wait_for 20 "alice lists bob as 밥" lists "$OUT/alice/rows.txt" bob "밥"
wait_for 20 "bob lists alice as 앨리스" lists "$OUT/bob/rows.txt" alice "앨리스"
shot lists "Both signed up and in: each list window shows the other's ID and 대화명."

# A chat names the peer by 대화명, in the title and in the panel.
LA="$(list_of $ALICE)"
open_chat "$LA" $ALICE alice $BOB bob
WA="$(chat_of $ALICE)"
WB="$(chat_of $BOB)"
[ "$(title_of "$WA")" = "대화 - 밥 (bob)" ] || fail "alice's chat is titled \"$(title_of "$WA")\""
[ "$(title_of "$WB")" = "대화 - 앨리스 (alice)" ] || fail "bob's chat is titled \"$(title_of "$WB")\""
wait_for 20 "bob's panel shows his peer" file_has "$OUT/bob/talk.txt" "접속한쪽 IP"
click_chat_edit "$WA"
xdotool type --delay 250 "안녕 밥"
xdotool key Return
said_by() { grep -qE -- "^$2 [0-2][0-9]:[0-5][0-9] " "$1"; }
wait_for 20 "bob's panel names alice's line by her 대화명" said_by "$OUT/bob/talk.txt" "앨리스"
click_chat_edit "$WB"
xdotool type --delay 250 "반가워"
xdotool key Return
wait_for 20 "alice's panel names bob's line by his 대화명" said_by "$OUT/alice/talk.txt" "밥"
sleep 0.5
shot chat "The chat windows are titled with the peer's 대화명 and ID; the panels name the peer's lines by 대화명."
cp "$SCREENS/$(printf '%02d' "$STEP")-chat.png" "$OUT/accounts-chat.png"
# History per peer ID.
wait_for 10 "alice's history of bob lies in his ID's folder" test -d "$OUT/alice/data/Talvane/history/bob"

click_chat_button "$WB" quit
gone() { ! has_window $BOB "$CHAT_TITLE"; }
wait_for 20 "bob's chat closes" gone
leave $BOB "bob's client"
leave $ALICE "alice's client"
no_boxes
say "PASSED: two accounts signed up through the dialogs and chatted by name; screenshots in $SCREENS"
exit 0
