# Shared by scripts/ceph-up, ceph-down and ceph-gateway: the state directory's
# env file and the processes it records. A recorded pid counts as ours only
# while that process's arguments name this state directory, so that a reused
# pid is never signalled.

# The absolute path of a state directory (it need not exist yet).
ceph_state_dir() {
  [ -n "${1:-}" ] || { echo "usage: $0 STATE_DIR" >&2; exit 2; }
  realpath -m -- "$1"
}

# The value of NAME in STATE/env, empty when absent.
ceph_env_get() {
  local state=$1 name=$2
  [ -f "$state/env" ] || return 0
  sed -n "s/^$name=//p" "$state/env" | tail -n 1
}

# Sets NAME=VALUE in STATE/env, replacing an earlier line.
ceph_env_set() {
  local state=$1 name=$2 value=$3
  touch "$state/env"
  sed -i "/^$name=/d" "$state/env"
  echo "$name=$value" >>"$state/env"
}

# True when PID runs with STATE or STATE/ceph.conf among its arguments.
ceph_pid_ours() {
  local pid=$1 state=$2
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  { tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -Fxq -e "$state" -e "$state/ceph.conf"
}

# Stops the process recorded as NAME: TERM, up to 10 s, then KILL.
ceph_stop() {
  local state=$1 name=$2 pid
  pid=$(ceph_env_get "$state" "$name")
  [ -n "$pid" ] && [ "$pid" != "$$" ] && ceph_pid_ours "$pid" "$state" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  local deadline=$((SECONDS + 10))
  while ceph_pid_ours "$pid" "$state" && [ $SECONDS -lt $deadline ]; do
    sleep 0.1
  done
  if ceph_pid_ours "$pid" "$state"; then
    echo "${0##*/}: $name $pid ignored TERM for 10 s, killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
    while [ -e "/proc/$pid" ] && ceph_pid_ours "$pid" "$state"; do sleep 0.1; done
  fi
}

# True when any recorded daemon of STATE is still running.
ceph_running() {
  local state=$1 name
  for name in CEPH_MON_PID CEPH_OSD_PID CEPH_RGW_PID; do
    ceph_pid_ours "$(ceph_env_get "$state" "$name")" "$state" && return 0
  done
  return 1
}

# A free TCP port on 127.0.0.1 below the ephemeral range, checked by binding it.
ceph_free_port() {
  python3 -c '
import random, socket, sys
for _ in range(500):
    port = random.randrange(20000, 32000)
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    sys.exit(0)
sys.exit("no free port on 127.0.0.1 in 20000-32000")
'
}

# True when the port can be bound on 127.0.0.1 now.
ceph_port_free() {
  python3 -c '
import socket, sys
with socket.socket() as s:
    try:
        s.bind(("127.0.0.1", int(sys.argv[1])))
    except OSError:
        sys.exit(1)
' "$1"
}

# Waits until the gateway at URL answers HTTP, for at most SECONDS, while the
# process PID lives.
ceph_wait_http() {
  local url=$1 seconds=$2 pid=$3 state=$4
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    curl -s -o /dev/null --max-time 2 "$url" && return 0
    ceph_pid_ours "$pid" "$state" || { echo "${0##*/}: the gateway exited" >&2; return 1; }
    sleep 0.2
  done
  echo "${0##*/}: the gateway did not answer $url within $seconds s" >&2
  return 1
}

# The last lines of every log in STATE/log, for a failure report.
ceph_log_tails() {
  local state=$1 f
  for f in "$state"/log/*; do
    [ -s "$f" ] || continue
    echo "==> $f <==" >&2
    tail -n 25 "$f" >&2
  done
}
