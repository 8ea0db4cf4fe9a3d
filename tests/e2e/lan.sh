#!/usr/bin/env bash
# Three machines on one LAN: network namespaces joined by a bridge, each with
# a hosts file that maps the host name to 127.0.1.1 as a stock installation
# does. Quenrow runs on one, a real Talvane on each of the other two, started
# with --server. Driven on a private Xvfb with xdotool as a person would, with
# a screenshot of every step:
#   both register and list each other at their LAN addresses, a double-click
#   opens the chat on both sides, Korean text crosses both ways, a file of a
#   few MB crosses each way byte for byte, "종료" ends the chat on both sides,
#   logout empties the lists; then two clients that got the same lobby port
#   list and reach each other; a LOGIN that names 127.0.1.1 is registered at
#   its source address; a server name that does not resolve gets its box.
# Namespaces, bridge and hosts files are removed at the end, also on failure.
#
#   lan.sh BUILD_DIR SOURCE_DIR OUT_DIR
#
# Exits 0 when every step was seen, 1 at the first that was not, 77 (skipped)
# where network namespaces cannot be made (not root).
set -uo pipefail

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
    echo "SKIPPED: making network namespaces needs root and iproute2"
    exit 77
fi

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh" "$@"

# --- the LAN ------------------------------------------------------------------
# Names unique to this run (its PID), so that runs side by side never meet.
HEX="$(printf '%x' $$)"
NS_LAN="e2elan-$HEX-lan" # holds the bridge
NS_SRV="e2elan-$HEX-srv"
NS_C1="e2elan-$HEX-c1"
NS_C2="e2elan-$HEX-c2"
# A run that was killed outright (a timeout) left its namespaces behind: the
# ones whose run is gone are removed.
for ns in $(ip netns list | awk '{ print $1 }' | grep '^e2elan-[0-9a-f]*-'); do
    owner=$((16#$(echo "$ns" | cut -d- -f2)))
    if ! kill -0 "$owner" 2>/dev/null; then
        ip netns del "$ns" 2>/dev/null
        rm -rf "/etc/netns/$ns"
    fi
done
SRV_IP=10.83.0.1
C1_IP=10.83.0.2
C2_IP=10.83.0.3
MADE_NS=()

remove_lan() {
    cleanup # the programs first: lib.sh ends them by PID
    local ns
    for ns in "${MADE_NS[@]}"; do
        ip netns del "$ns" 2>/dev/null
        rm -rf "/etc/netns/$ns"
    done
}
trap remove_lan EXIT

make_host() { # namespace address
    local ns="$1" address="$2" port="v${#MADE_NS[@]}x$HEX"
    ip netns add "$ns" || fail "namespace $ns cannot be made"
    MADE_NS+=("$ns")
    mkdir -p "/etc/netns/$ns"
    # As on a stock machine: the host name resolves to a loopback address.
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(hostname)" >"/etc/netns/$ns/hosts"
    # No name server: a name outside the hosts file fails at once.
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/$ns/resolv.conf"
    [ -n "$address" ] || return 0
    ip -n "$NS_LAN" link add "${port:0:15}" type veth peer name eth0 netns "$ns" || fail "link of $ns"
    ip -n "$NS_LAN" link set "${port:0:15}" master br0 up
    ip -n "$ns" addr add "$address/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" link set lo up
}
make_host "$NS_LAN" ""
ip -n "$NS_LAN" link add br0 type bridge || fail "the bridge cannot be made"
ip -n "$NS_LAN" link set br0 up
make_host "$NS_SRV" $SRV_IP
make_host "$NS_C1" $C1_IP
make_host "$NS_C2" $C2_IP
link_up() { ip -n "$1" link show eth0 | grep -q LOWER_UP; }
for ns in "$NS_SRV" "$NS_C1" "$NS_C2"; do
    wait_for 10 "the link of $ns is up" link_up "$ns"
done
say "LAN up: Quenrow host $SRV_IP, clients $C1_IP and $C2_IP, host name $(hostname) -> 127.0.1.1 on each"

on() { # namespace command...: runs it there, as a person on that machine would
    local ns="$1"
    shift
    ip netns exec "$ns" "$@"
}

# --- the server -----------------------------------------------------------------
start_server ip netns exec "$NS_SRV"
shot quenrow "Quenrow is up on $SRV_IP; its status bar names the address to type into \"서버\"."

lan_client() { # name namespace [extra environment...]
    local name="$1" ns="$2"
    shift 2
    start_client "$name" "$@" -- ip netns exec "$ns" "$BUILD/client/Talvane" --server "$SRV_IP"
}
rows_are() { # rows-file expected-content: the address and port of each row
    [ -f "$1" ] && [ "$(cut -f1,2 "$1")" = "$2" ]
}

# --- 1. Both log in with the server given on the command line ------------------
lan_client c1 "$NS_C1"
C1=$LAST_PID
lan_client c2 "$NS_C2"
C2=$LAST_PID
for pid in $C1 $C2; do
    wait_for 20 "the login dialog of $pid opens" has_window "$pid" "^Talvane$"
done
shot login "Both login dialogs show \"서버\" filled in from --server $SRV_IP."
log_in $C1
log_in $C2
L1="$(list_of $C1)"
L2="$(list_of $C2)"
P1="$(title_port "$L1")"
P2="$(title_port "$L2")"
title_of "$L1" | grep -q "^IP:$C1_IP," || fail "client 1 is titled '$(title_of "$L1")', not with $C1_IP"
title_of "$L2" | grep -q "^IP:$C2_IP," || fail "client 2 is titled '$(title_of "$L2")', not with $C2_IP"
say "logged in: client 1 at $C1_IP:$P1, client 2 at $C2_IP:$P2"

# --- 2. Each list shows the other at its LAN address -----------------------------
wait_for 20 "client 1 lists client 2 at $C2_IP" rows_are "$OUT/c1/rows.txt" "$(printf '%s\t%s' $C2_IP "$P2")"
wait_for 20 "client 2 lists client 1 at $C1_IP" rows_are "$OUT/c2/rows.txt" "$(printf '%s\t%s' $C1_IP "$P1")"
shot lists "Each list shows the other at its LAN address ($C2_IP:$P2 and $C1_IP:$P1), none at 127.x."

# --- 3. A double-click opens the chat on both sides ------------------------------
open_chat "$L1" $C1 "client 1" $C2 "client 2"
W1="$(chat_of $C1)"
W2="$(chat_of $C2)"
wait_for 30 "client 2 reaches client 1 and shows it" file_has "$OUT/c2/talk.txt" "접속한쪽 IP : $C1_IP"
wait_for 20 "client 1 shows client 2" file_has "$OUT/c1/talk.txt" "접속한쪽 IP : $C2_IP"
shot chat-open "A double-click opened the chat on both machines; each panel names the other's LAN address."

# --- 4. Korean text both ways ---------------------------------------------------------
say_in() { # window text talk-file-of-the-peer
    # xdotool remaps a spare key for every Hangul character; on a loaded
    # machine a character can get lost on the way in. Such a line is typed
    # again (at most three times, said in the output); what counts is that the
    # whole text arrives.
    local try
    for try in 1 2 3; do
        click_chat_edit "$1"
        sleep 0.5
        xdotool type --delay 300 "$2"
        sleep 1 # the last key is still being taken when type returns
        xdotool key Return
        local deadline=$((SECONDS + 10))
        while [ $SECONDS -lt $deadline ]; do
            file_has "$3" "$2" && return 0
            sleep 0.2
        done
        say "    (typing \"$2\" lost a key on the way in; typed again)"
    done
    fail "\"$2\" reaches the peer"
}
TEXT1="안녕하세요 저는 일번입니다"
TEXT2="반갑습니다 이번이에요"
say_in "$W1" "$TEXT1" "$OUT/c2/talk.txt"
say_in "$W2" "$TEXT2" "$OUT/c1/talk.txt"
shot text "\"$TEXT1\" went from client 1 to client 2, \"$TEXT2\" back."

# --- 5. A few MB each way, byte for byte ---------------------------------------------
head -c 4000000 /dev/urandom >"$OUT/one.bin"
head -c 3000000 /dev/urandom >"$OUT/two.bin"
send_file "$W1" "$OUT/one.bin"
wait_for 90 "one.bin arrives whole at client 2" same_file "$OUT/one.bin" "$OUT/c2/one.bin"
wait_for 20 "client 1 reports the upload" file_has "$OUT/c1/talk.txt" "one.bin파일 전송 완료!: 4000000 바이트"
shot file-1-to-2 "one.bin (4,000,000 bytes) went from $C1_IP to $C2_IP, byte for byte."
send_file "$W2" "$OUT/two.bin"
wait_for 90 "two.bin arrives whole at client 1" same_file "$OUT/two.bin" "$OUT/c1/two.bin"
wait_for 20 "client 2 reports the upload" file_has "$OUT/c2/talk.txt" "two.bin파일 전송 완료!: 3000000 바이트"
shot file-2-to-1 "two.bin (3,000,000 bytes) went from $C2_IP to $C1_IP, byte for byte."

# --- 6. "종료" ends the chat on both sides ---------------------------------------------
quit_chat() { click_chat_button "$1" quit; }
quit_chat "$W1"
wait_for 20 "client 2 is told that client 1 left" file_has "$OUT/c2/talk.txt" "상대방이 연결을 끊었습니다."
no_chat() { ! has_window "$1" "$CHAT_TITLE"; }
wait_for 20 "client 1's chat window closes" no_chat $C1
quit_chat "$W2"
wait_for 20 "client 2's chat window closes" no_chat $C2
shot quit "\"종료\" closed the chat on both machines; client 2 was told first."

# --- 7. Logout empties the lists ----------------------------------------------------
leave $C1
wait_for 20 "client 2's list empties" rows_are "$OUT/c2/rows.txt" ""
shot logout-1 "Client 1 logged out: client 2's list is empty."
leave $C2
shot logout-2 "Client 2 logged out too."

# --- 8. Both clients get the same lobby port ------------------------------------------
# The port range of each client machine holds one port while they log in;
# widened again for the chat and file connections that follow.
# A start whose login fails on this loaded machine is tried again on the next
# port (said in the output, never silently); its box log is kept beside it.
logged_in() { # pid
    local i
    for ((i = 0; i < 200; i++)); do
        has_window "$1" "^IP:" && return 0
        kill -0 "$1" 2>/dev/null || return 1
        [ -s "$2" ] && return 1
        sleep 0.1
    done
    return 1
}
end_client() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; }
C3="" C4=""
for SAME in 41000 41100 41200; do
    for ns in "$NS_C1" "$NS_C2"; do
        on "$ns" sysctl -q -w net.ipv4.ip_local_port_range="$SAME $SAME" || fail "port range of $ns"
    done
    rm -f "$OUT"/c3/rows.txt "$OUT"/c4/rows.txt "$OUT"/c3/boxes.log "$OUT"/c4/boxes.log
    lan_client c3 "$NS_C1" TALVANE_AUTO_LOGIN=1
    C3=$LAST_PID
    if logged_in $C3 "$OUT/c3/boxes.log"; then
        lan_client c4 "$NS_C2" TALVANE_AUTO_LOGIN=1
        C4=$LAST_PID
        logged_in $C4 "$OUT/c4/boxes.log" && break
        say "client 4 did not log in on port $SAME: $(cat "$OUT/c4/boxes.log" 2>/dev/null); trying the next port"
        cp "$OUT/c4/boxes.log" "$OUT/c4/boxes-$SAME.log" 2>/dev/null
        end_client $C4
    else
        say "client 3 did not log in on port $SAME: $(cat "$OUT/c3/boxes.log" 2>/dev/null); trying the next port"
        cp "$OUT/c3/boxes.log" "$OUT/c3/boxes-$SAME.log" 2>/dev/null
    fi
    end_client $C3
    C3="" C4=""
done
[ -n "$C3" ] && [ -n "$C4" ] || fail "clients 3 and 4 log in on one port"
for ns in "$NS_C1" "$NS_C2"; do
    on "$ns" sysctl -q -w net.ipv4.ip_local_port_range="42000 43999"
done
L3="$(window_of $C3 "^IP:")"
L4="$(window_of $C4 "^IP:")"
[ "$(title_of "$L3")" = "IP:$C1_IP, Port:$SAME" ] || fail "client 3 is titled '$(title_of "$L3")'"
[ "$(title_of "$L4")" = "IP:$C2_IP, Port:$SAME" ] || fail "client 4 is titled '$(title_of "$L4")'"
# Before anyone else logged in, each list was empty: the logouts above took effect.
wait_for 20 "client 3 lists client 4 on the same port" rows_are "$OUT/c3/rows.txt" "$(printf '%s\t%s' $C2_IP $SAME)"
wait_for 20 "client 4 lists client 3 on the same port" rows_are "$OUT/c4/rows.txt" "$(printf '%s\t%s' $C1_IP $SAME)"
shot same-port "Both clients hold lobby port $SAME on their own machines; each lists the other, not itself."

# A client that reports its host name's 127.0.1.1, as this client did before,
# is registered at the address the server sees it come from.
field34() { printf '%s' "$1" | iconv -f ascii -t UTF-16LE; head -c $((34 - 2 * ${#1})) /dev/zero; }
send_from_c1() { # file [bytes of reply to print]: one request to the server from client 1's machine
    on "$NS_C1" bash -c 'exec 3<>"/dev/tcp/$1/8300" && cat "$2" >&3 && if [ "$3" -gt 0 ]; then od -An -tu4 -N"$3" <&3; fi' \
        _ "$SRV_IP" "$1" "$2"
}
{ printf '\x01\x00\x00\x00'; field34 127.0.1.1; } >"$OUT/login.bin"
raw_port="$(send_from_c1 "$OUT/login.bin" 4 | tr -d ' ')"
[ -n "$raw_port" ] || fail "a LOGIN naming 127.0.1.1 gets its reply"
wait_for 20 "client 4 lists it at $C1_IP, where it came from" rows_are "$OUT/c4/rows.txt" \
    "$(printf '%s\t%s\n%s\t%s' $C1_IP $SAME $C1_IP "$raw_port")"
shot registered-as-seen "A LOGIN from $C1_IP naming 127.0.1.1 was registered as $C1_IP:$raw_port."
{ printf '\x00\x00\x00\x00'; field34 $C1_IP; printf "$(printf '\\x%02x\\x%02x' $((raw_port & 255)) $((raw_port >> 8)))\\x00\\x00"; } >"$OUT/logout.bin"
send_from_c1 "$OUT/logout.bin" 0 || fail "the LOGOUT of $C1_IP:$raw_port is sent"
wait_for 20 "the LOGOUT of $C1_IP:$raw_port removes it" rows_are "$OUT/c4/rows.txt" "$(printf '%s\t%s' $C1_IP $SAME)"
# Nobody listened there: the refused push goes to the server's log pane,
# never into a box.
[ ! -s "$OUT/server/boxes.log" ] || fail "the server's boxes: $(cat "$OUT/server/boxes.log")"
open_chat "$L4" $C4 "client 4" $C3 "client 3"
wait_for 30 "client 3 reaches client 4" file_has "$OUT/c3/talk.txt" "접속한쪽 IP : $C2_IP"
W4="$(chat_of $C4)"
TEXT3="같은 포트에서도 됩니다"
say_in "$W4" "$TEXT3" "$OUT/c3/talk.txt"
shot same-port-chat "With the same lobby port on both sides, client 4 invited client 3 and \"$TEXT3\" crossed."
quit_chat "$W4"
wait_for 20 "client 3 is told that client 4 left" file_has "$OUT/c3/talk.txt" "상대방이 연결을 끊었습니다."
leave $C4
wait_for 20 "client 3's list empties" rows_are "$OUT/c3/rows.txt" ""
leave $C3

# --- 9. A server name that does not resolve ---------------------------------------------
mkdir -p "$OUT/c5"
(cd "$OUT/c5" && BOX_LOG_FILE="$OUT/c5/boxes.log" TALVANE_AUTO_LOGIN=1 \
    exec ip netns exec "$NS_C1" "$BUILD/client/Talvane" --server no-such-lobby.lan) &
C5=$!
PIDS+=($C5)
wait_for 20 "the unresolvable name gets its box" file_has "$OUT/c5/boxes.log" '서버를 찾을 수 없습니다: "no-such-lobby.lan"'
wait_for 10 "the login dialog stays" has_window $C5 "^Talvane$"
shot no-such-server "\"no-such-lobby.lan\" does not resolve: the box names it, the login dialog stays."
kill $C5
wait_for 20 "that client ends" ended $C5
rm "$OUT/c5/boxes.log"

# No other message box came up anywhere.
no_boxes
say "PASSED: one Quenrow and two Talvane on three machines, screenshots in $SCREENS"
exit 0
