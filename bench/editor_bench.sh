#!/usr/bin/env bash
# Runs the editor benchmark on a virtual X server and window manager of its
# own, so that no other window or test disturbs the measure:
#   bash bench/editor_bench.sh build/release/bin/kivo_editor_bench [ARGS...]
# (no ARGS: every scenario; --smoke: a tiny patch, checked only for working).
# Exit 77 (skipped) when Xvfb or openbox is missing.
set -u
bench=${1:?usage: editor_bench.sh PATH/TO/kivo_editor_bench [ARGS...]}
shift
command -v Xvfb >/dev/null && command -v openbox >/dev/null || { echo "editor_bench: needs Xvfb and openbox"; exit 77; }
fifo=$(mktemp -u) && mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r -t 20 num <"$fifo" || num=
rm -f "$fifo"
if [ -z "$num" ]; then echo "editor_bench: Xvfb did not start"; kill "$xvfb" 2>/dev/null; exit 77; fi
export DISPLAY=:$num
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
rc=0
"$bench" "$@" || rc=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
exit $rc
