#!/bin/sh
# Starts or stops the wineserver of the test prefix given: start creates the prefix when
# needed and leaves a persistent server whose output goes to a log file beside the prefix, so
# that it holds no pipe of the caller open; stop ends that server (and only that one).
set -eu
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
log="$prefix.log"
case "$action" in
  start)
    mkdir -p "$prefix"
    # A server left from an interrupted run may not be persistent: replace it.
    wineserver -k </dev/null >>"$log" 2>&1 || true
    wineserver -w </dev/null >>"$log" 2>&1 || true
    wineserver -p </dev/null >>"$log" 2>&1
    # The first program creates the prefix (a few seconds) and waits until it is ready.
    wine cmd /c exit </dev/null >>"$log" 2>&1
    echo "wineserver for $prefix running"
    ;;
  stop)
    wineserver -k </dev/null >>"$log" 2>&1 || true
    echo "wineserver for $prefix stopped"
    ;;
  *)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
