# The private network the network benchmarks run in, and the helpers their runs share. Sourced by
# bench/send_cost.sh and bench/transport_compare.sh after they set bench_name (their name in
# messages). A script runs twice: first outside, where it builds and then enters a network
# namespace of its own (private_network_enter), then inside it (private_network_setup), where
# lo is the only interface, so nothing it sends can reach the machine's network.

# private_network_check: whether a new network namespace can be entered here (as root, or through
# a user namespace where that works); says why not and returns 1 otherwise. Called before anything
# is built.
private_network_check() {
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    enter_network=(unshare -n)
  elif unshare -rn true 2>/dev/null; then
    enter_network=(unshare -rn)
  else
    echo "$bench_name: runs only inside a private network namespace (unshare -n as root, or" \
         "unshare -rn); refused here, nothing was started." >&2
    return 1
  fi
}

# private_network_enter INSIDE_VARIABLE: runs the same script again inside the new namespace,
# with INSIDE_VARIABLE set (after private_network_check).
private_network_enter() {
  export "$1=1"
  exec "${enter_network[@]}" -- bash "$0"
}

# private_network_setup: inside, checks that the namespace is a new one, brings lo up with the
# two aliases the send layer's paths use (it leaves 127.0.0.1 out of its interface scan), makes
# the run's folder ($work) and ends every background program of the script at exit.
private_network_setup() {
  if [ "$(ip -o link show | awk -F': ' '{ print $2 }')" != lo ]; then
    echo "$bench_name: not inside a private network namespace of its own; nothing was started." >&2
    exit 1
  fi
  ip link set lo up
  ip addr add 127.0.0.2/8 dev lo
  ip addr add 127.0.0.3/8 dev lo
  work=$(mktemp -d "/tmp/$bench_name.XXXXXX")
  trap private_network_end_jobs EXIT
}

# At the end (also on a failure) the background programs of this shell still running are ended:
# only those, by their ids (the shell's own job table: an id it has reaped is not among them).
private_network_end_jobs() {
  local pid
  for pid in $(jobs -pr); do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

# wait_udp_bound PORT: up to 10 s, from the kernel's socket table (binding a probe socket of our
# own could take the port from the program being waited for).
wait_udp_bound() {
  local hex _
  hex=$(printf ':%04X ' "$1")
  for _ in $(seq 100); do
    awk 'NR > 1 { print $2 " " }' /proc/net/udp | grep -q -- "$hex" && return 0
    sleep 0.1
  done
  echo "$bench_name: nothing listens on UDP port $1" >&2
  return 1
}

# stop PID: SIGINT, then SIGKILL after 5 s.
stop() {
  local _
  kill -INT "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
