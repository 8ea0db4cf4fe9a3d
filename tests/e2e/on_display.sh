#!/usr/bin/env bash
# Runs a test program on a private Xvfb with a window manager, through the
# X display plugin instead of the offscreen one.
#
#   on_display.sh BUILD_DIR SOURCE_DIR OUT_DIR PROGRAM [ARGS...]
. "$(dirname "$0")/lib.sh" "$1" "$2" "$3"
shift 3
QT_QPA_PLATFORM=xcb "$@"
