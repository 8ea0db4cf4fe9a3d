# The frame of the end-to-end scripts: a clean output folder, a private Xvfb
# with a window manager, bounded waits, screenshots, and the end of every
# process the script started (by PID, newest first).
#
#   source lib.sh BUILD_DIR SOURCE_DIR OUT_DIR

BUILD="$1"
SOURCE="$2"
OUT="$3"
rm -rf "$OUT"
mkdir -p "$OUT/screens"
SCREENS="$OUT/screens"
STEP=0

PIDS=()
XVFB_PID=""
cleanup() {
    # Newest first: the clients log out while the server still runs.
    local i
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        kill "${PIDS[i]}" 2>/dev/null
        wait "${PIDS[i]}" 2>/dev/null
    done
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
}
trap cleanup EXIT

say() { printf '%s\n' "$*"; }
fail() {
    say "FAILED: $*"
    shot "failure"
    for f in "$OUT"/*/boxes.log "$OUT"/*/talk.txt "$OUT"/*/rows.txt "$OUT"/*.log; do
        [ -f "$f" ] && { say "--- $f"; cat "$f"; }
    done
    [ -n "${E2E_HOLD:-}" ] && { say "holding on $DISPLAY"; sleep "$E2E_HOLD"; }
    exit 1
}
# shot NAME [WHAT]: a screenshot of the step, and what was seen in it.
shot() {
    STEP=$((STEP + 1))
    import -window root "$SCREENS/$(printf '%02d' "$STEP")-$1.png" 2>/dev/null
    [ -n "${2:-}" ] && say "$(printf '%2d' "$STEP"). $2"
}
# wait_for SECONDS DESCRIPTION COMMAND...: polls the condition, bounded.
wait_for() {
    local seconds="$1" what="$2"
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -ge "$deadline" ] && fail "$what (not within ${seconds}s)"
        sleep 0.1
    done
}
file_has() { [ -f "$1" ] && grep -qF -- "$2" "$1"; }
window_of() { xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_of "$1" "$2")" ]; }
# A chat window's title: "대화" (with " - name (ID)" for an account), then " (n)"
# while n lines are unread.
CHAT_TITLE='^대화( - .+)?( \([0-9]+\))?$'
title_of() { xdotool getwindowname "$1" 2>/dev/null; }
# title_port WINDOW: the lobby port a list window's title names.
title_port() { title_of "$1" | sed 's/.*Port://'; }
ended() { ! kill -0 "$1" 2>/dev/null; }
same_file() { cmp -s "$1" "$2"; }
# size_of WINDOW: sets WIN_W and WIN_H to the window's size.
size_of() {
    local geometry
    geometry="$(xdotool getwindowgeometry "$1" | awk '/Geometry/ { print $2 }')"
    WIN_W="${geometry%x*}"
    WIN_H="${geometry#*x}"
}

# --- the programs ----------------------------------------------------------------
# start_server [PREFIX...]: one Quenrow in $OUT/server with its boxes logged,
# started through PREFIX when given; sets SERVER once its window is up.
start_server() {
    mkdir -p "$OUT/server"
    (cd "$OUT/server" && BOX_LOG_FILE="$OUT/server/boxes.log" exec "$@" "$BUILD/server/Quenrow") &
    SERVER=$!
    PIDS+=($SERVER)
    wait_for 20 "the Quenrow window opens" has_window $SERVER "로비 서버"
}
# client_dir NAME: a client's working directory, with the skins in it.
client_dir() {
    mkdir -p "$OUT/$1"
    cp "$SOURCE"/client/resources/skins/*.png "$OUT/$1/"
}
# start_client NAME [VAR=VALUE...] [-- COMMAND...]: a Talvane (or COMMAND) in
# client_dir NAME, its boxes, rows and talk written to files there; sets LAST_PID.
start_client() {
    local name="$1" vars=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    [ $# -gt 0 ] || set -- "$BUILD/client/Talvane"
    client_dir "$name"
    (cd "$OUT/$name" && exec env BOX_LOG_FILE="$OUT/$name/boxes.log" TALVANE_ROWS_FILE="$OUT/$name/rows.txt" \
        TALVANE_TALK_FILE="$OUT/$name/talk.txt" "${vars[@]}" "$@") &
    PIDS+=($!)
    LAST_PID=$!
}
# leave PID [WHO]: Esc in the client's list window; it must log out and end with 0.
leave() {
    local who="${2:-client $1}"
    xdotool windowactivate --sync "$(window_of "$1" "^IP:")" key Escape
    wait_for 20 "$who ends after its list window closed" ended "$1"
    wait "$1"
    local code=$?
    [ $code -eq 0 ] || fail "$who ended with code $code"
}
# no_boxes: no message box came up anywhere.
no_boxes() {
    local f
    for f in "$OUT"/*/boxes.log; do
        [ -s "$f" ] && fail "unexpected message boxes in $f"
    done
    return 0
}

chat_of() { window_of "$1" "$CHAT_TITLE"; }
list_of() { window_of "$1" "^IP:"; }
# log_in PID: Enter in the client's login dialog opens its list window, titled with its address.
log_in() {
    xdotool windowactivate --sync "$(window_of "$1" "^Talvane$")" key --clearmodifiers Return
    wait_for 20 "the list window of $1 is titled with its address" has_window "$1" "^IP:"
}
# double_click_row LIST_WINDOW: a double-click on the list's first row.
double_click_row() {
    xdotool windowactivate --sync "$1"
    xdotool mousemove --window "$1" 60 32 click --repeat 2 --delay 80 1
}
# open_chat LIST_WINDOW PID WHO PEER_PID PEER_WHO: a double-click on the first
# row of PID's list opens a chat window on both sides.
open_chat() {
    double_click_row "$1"
    wait_for 20 "$3's chat window opens" has_window "$2" "$CHAT_TITLE"
    wait_for 20 "$5's chat window opens" has_window "$4" "$CHAT_TITLE"
}

# --- a chat window ---------------------------------------------------------------
# Its buttons sit in the bottom row: "파일 보내기" a quarter in, "종료" three quarters in.
click_chat_button() { # window file|quit
    size_of "$1"
    local x=$((WIN_W / 4 + 20))
    [ "$2" = quit ] && x=$((WIN_W / 2 + WIN_W / 4 + 20))
    xdotool windowactivate --sync "$1"
    xdotool mousemove --window "$1" "$x" $((WIN_H - 10)) click 1
}
# click_chat_edit WINDOW: into the edit line, whose left end is 40 pixels above the bottom.
click_chat_edit() {
    size_of "$1"
    xdotool windowactivate --sync "$1"
    xdotool mousemove --window "$1" 40 $((WIN_H - 40)) click 1
}
# open_file_dialog WINDOW: "파일 보내기"; sets DIALOG to the file dialog.
open_file_dialog() {
    click_chat_button "$1" file
    DIALOG=""
    local deadline=$((SECONDS + 20))
    while [ -z "$DIALOG" ]; do
        [ $SECONDS -ge $deadline ] && fail "the file dialog opens"
        DIALOG="$(xdotool search --onlyvisible --name "^(Open|열기)" 2>/dev/null | head -n 1)"
        sleep 0.1
    done
}
# send_file WINDOW PATH: offers the file through the chat window's file dialog.
send_file() {
    open_file_dialog "$1"
    xdotool windowactivate --sync "$DIALOG"
    xdotool type --delay 20 "$2"
    xdotool key Return
}

# Settings and saved state of the programs stay in the output folder, which
# starts empty: no registry saved by another run is pushed again.
export XDG_CONFIG_HOME="$OUT/config"
export XDG_DATA_HOME="$OUT/data"
export QUENROW_STATE_DIR="$OUT/server-state"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$QUENROW_STATE_DIR"

# --- a display with a window manager ------------------------------------------
# E2E_SCREEN: the screen size a script wants (a large desktop by default).
# Xvfb picks a free display itself and writes its number: scripts that start
# at the same moment never share one.
Xvfb -displayfd 9 -screen 0 "${E2E_SCREEN:-1600x1000x24}" -noreset -nolisten tcp 9>"$OUT/display" >/dev/null 2>&1 &
XVFB_PID=$!
wait_for 10 "Xvfb picks a display" test -s "$OUT/display"
export DISPLAY=":$(head -n 1 "$OUT/display")"
wait_for 10 "Xvfb answers" bash -c "xdpyinfo >/dev/null 2>&1"
openbox >/dev/null 2>&1 &
PIDS+=($!)
wait_for 10 "the window manager runs" bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

