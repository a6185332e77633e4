#!/bin/sh
# Runs the simulated Zorvo card behind a real pcscd, through the vsmartcard virtual
# reader driver (vpcd):
#
#   scripts/pcscd-sim.sh start   start pcscd and zorvo-card-sim, wait for the card
#   scripts/pcscd-sim.sh stop    stop both (by the process ids written at start)
#   scripts/pcscd-sim.sh check   exit 0 when pcscd and vpcd are installed
#   scripts/pcscd-sim.sh env     print the settings a client needs
#
# start prints lines NAME=VALUE: PCSCLITE_CSOCK_NAME (the daemon's socket; export it
# for pcsc-lite clients) and ZORVO_READER (the reader's name). Debian's vpcd package
# registers one reader with pcscd through /etc/reader.conf.d/vpcd (DEVICENAME
# /dev/null:0x8C7B, the port the card connects to); here pcscd reads a reader.conf.d
# of our own instead, so the port can be chosen. Run as root, pcscd gets a private
# /run/pcscd (mount namespace) so that it never meets a system pcscd; otherwise it
# uses the system's socket, which must then be free.
#
# Environment:
#   ZORVO_SIM_BIN     zorvo-card-sim (default: the newest build*/sim/zorvo-card-sim)
#   ZORVO_SIM_ARGS    more options for zorvo-card-sim, e.g. "--version 4.4 --profile blank"
#   ZORVO_VPCD_PORT   TCP port of the virtual reader (default 35963)
#   ZORVO_PCSCD_DIR   folder for pid files, logs and the socket
#                     (default /tmp/zorvo-pcscd-$ZORVO_VPCD_PORT)
#   ZORVO_OWNER_PID   a process (a test) whose end stops both daemons, even when it
#                     dies without calling stop
set -eu

PORT=${ZORVO_VPCD_PORT:-35963}
DIR=${ZORVO_PCSCD_DIR:-/tmp/zorvo-pcscd-$PORT}
READER_NAME="Zorvo VPCD"
HERE=$(cd "$(dirname "$0")/.." && pwd)

say() { echo "pcscd-sim: $*" >&2; }

find_pcscd() {
  command -v pcscd 2>/dev/null || { [ -x /usr/sbin/pcscd ] && echo /usr/sbin/pcscd; } || true
}

find_vpcd() {
  for f in /usr/lib/pcsc/drivers/serial/libifdvpcd.so /usr/lib/pcsc/drivers/serial/libifdvpcd.so.*; do
    [ -e "$f" ] && { echo "$f"; return; }
  done
  find /usr/lib /usr/local/lib -name 'libifdvpcd.so*' 2>/dev/null | head -n 1
}

find_sim() {
  if [ -n "${ZORVO_SIM_BIN:-}" ]; then
    echo "$ZORVO_SIM_BIN"
    return
  fi
  # shellcheck disable=SC2012  # newest first; build folder names are plain
  ls -t "$HERE"/build*/sim/zorvo-card-sim 2>/dev/null | head -n 1
}

# Is $1 (a pid file) a live process whose command line contains $2?
alive() {
  [ -f "$1" ] || return 1
  pid=$(cat "$1")
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$2"
}

# Is the process of pid file $1 still running (not yet reaped counts as gone)?
running() {
  [ -f "$1" ] || return 1
  pid=$(cat "$1")
  kill -0 "$pid" 2>/dev/null || return 1
  state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

stop_one() {  # pid file, expected command
  if alive "$1" "$2"; then
    pid=$(cat "$1")
    kill -TERM "$pid" 2>/dev/null || true
    i=0
    while alive "$1" "$2" && [ $i -lt 50 ]; do
      sleep 0.1
      i=$((i + 1))
    done
    if alive "$1" "$2"; then
      say "$2 ($pid) did not stop, killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$1"
}

do_stop() {
  stop_one "$DIR/sim.pid" zorvo-card-sim
  stop_one "$DIR/pcscd.pid" pcscd
  rm -f "$DIR/env" "$DIR/card.ready" "$DIR/run/pcscd.comm" "$DIR/run/pcscd.pid"
  # The watcher, unless it is the one stopping (it then just ends).
  if [ -f "$DIR/watch.pid" ] && [ "$(cat "$DIR/watch.pid")" != "$$" ]; then
    stop_one "$DIR/watch.pid" "pcscd-sim.sh watch"
  fi
  rm -f "$DIR/watch.pid"
}

# Stops the daemons once process $1 is gone (polled each second).
do_watch() {
  while kill -0 "$1" 2>/dev/null; do
    sleep 1
  done
  do_stop
}

do_check() {
  [ -n "$(find_pcscd)" ] || { say "pcscd is not installed"; return 1; }
  [ -n "$(find_vpcd)" ] || { say "the vpcd reader driver (vsmartcard-vpcd) is not installed"; return 1; }
  return 0
}

fail_start() {
  say "$1"
  for log in "$DIR/pcscd.log" "$DIR/sim.log"; do
    [ -s "$log" ] && { say "--- $log"; tail -n 20 "$log" >&2; }
  done
  do_stop
  exit 1
}

do_start() {
  do_check || exit 3
  PCSCD=$(find_pcscd)
  VPCD=$(find_vpcd)
  SIM=$(find_sim)
  if [ -z "$SIM" ] || [ ! -x "$SIM" ]; then
    say "zorvo-card-sim not found (set ZORVO_SIM_BIN)"
    exit 1
  fi
  if alive "$DIR/pcscd.pid" pcscd || alive "$DIR/sim.pid" zorvo-card-sim; then
    say "already running in $DIR; stop it first"
    exit 1
  fi
  mkdir -p "$DIR/reader.conf.d" "$DIR/run"
  rm -f "$DIR/card.ready" "$DIR/run/pcscd.comm"
  cat >"$DIR/reader.conf.d/zorvo-vpcd" <<EOF
FRIENDLYNAME "$READER_NAME"
DEVICENAME   /dev/null:$PORT
LIBPATH      $VPCD
CHANNELID    $PORT
EOF

  if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    mkdir -p /run/pcscd
    SOCKET="$DIR/run/pcscd.comm"
    # shellcheck disable=SC2016  # expanded by the inner shell
    unshare -m sh -c 'mount --bind "$1" /run/pcscd && exec "$2" --foreground --config "$3"' \
      sh "$DIR/run" "$PCSCD" "$DIR/reader.conf.d" </dev/null >"$DIR/pcscd.log" 2>&1 &
  else
    SOCKET=/run/pcscd/pcscd.comm
    [ -S "$SOCKET" ] && { say "a pcscd already serves $SOCKET; stop it or run as root"; exit 1; }
    "$PCSCD" --foreground --config "$DIR/reader.conf.d" </dev/null >"$DIR/pcscd.log" 2>&1 &
  fi
  echo $! >"$DIR/pcscd.pid"

  i=0
  until [ -S "$SOCKET" ]; do
    # (its command line changes while it starts, so only ask whether it runs)
    running "$DIR/pcscd.pid" || fail_start "pcscd did not start"
    [ $i -lt 100 ] || fail_start "pcscd did not open $SOCKET"
    sleep 0.1
    i=$((i + 1))
  done

  # shellcheck disable=SC2086  # ZORVO_SIM_ARGS is a list of options
  "$SIM" --port "$PORT" --ready-file "$DIR/card.ready" ${ZORVO_SIM_ARGS:-} </dev/null >"$DIR/sim.log" 2>&1 &
  echo $! >"$DIR/sim.pid"

  if ! READER=$(PCSCLITE_CSOCK_NAME="$SOCKET" "$SIM" --wait-reader "$READER_NAME" --timeout 15000 2>>"$DIR/sim.log"); then
    fail_start "no card showed in the reader"
  fi
  running "$DIR/sim.pid" || fail_start "zorvo-card-sim stopped"
  printf 'PCSCLITE_CSOCK_NAME=%s\nZORVO_READER=%s\n' "$SOCKET" "$READER" >"$DIR/env"
  if [ -n "${ZORVO_OWNER_PID:-}" ]; then
    # Detached from our output, so that a caller reading it is not held open.
    sh "$0" watch "$ZORVO_OWNER_PID" </dev/null >/dev/null 2>&1 &
    echo $! >"$DIR/watch.pid"
  fi
  cat "$DIR/env"
}

case "${1:-}" in
  start) do_start ;;
  stop) do_stop ;;
  check) do_check ;;
  watch) do_watch "${2:?owner pid}" ;;
  env) cat "$DIR/env" ;;
  *)
    echo "usage: $0 start|stop|check|env|watch PID" >&2
    exit 2
    ;;
esac
