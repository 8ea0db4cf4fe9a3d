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
# A chat window's title: "대화", or "대화 (n)" while n lines are unread.
CHAT_TITLE='^대화( \([0-9]+\))?$'
title_of() { xdotool getwindowname "$1" 2>/dev/null; }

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

