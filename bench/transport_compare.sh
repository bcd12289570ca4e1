#!/usr/bin/env bash
# Delivery under loss, the send layer's transports against SRT and RIST: numbered, timed probe
# payloads (probesource) cross the same seeded lossy relay (lossyrelay: 5 % loss both ways, 10 ms
# delay plus 0 to 20 ms of jitter, 1 % duplication) at each rate and each budget (the buffer /
# latency every contender gets), and `receiver --probe` counts them the same way for every one.
# Contenders (TRANSPORTS, default "udp fec zarp srt rist"):
#   udp          the send layer on plain UDP, one path, "BufferSuze" = budget
#   fec          the same with "FEC" 24 (erasure code, 64 data and 10 repair packets a group)
#   zarp         the send layer over Zarp on two paths (127.0.0.2 and 127.0.0.3), "ManualZarp" 1
#                with the acknowledgement time-out a third of the budget and the stored windows
#                (200 in all, 5 to 75 a flow), "BufferSuze" = budget
#   zarp-auto    the same with the automatic settings (not in the default list)
#   srt          srt-live-transmit caller -> listener (Debian's srt-tools), one path (Debian's
#                build has no bonding)
#   rist         ristsender -> ristreceiver (Debian's rist-tools, main profile)
# The layer's payloads go to `receiver --probe` (with --zarp for Zarp; the receiver rebuilds FEC
# groups); the peers take bare datagrams from probesource --raw and hand them on as bare datagrams
# to `receiver --probe --raw`.
# A payload is on time when it arrives within the budget plus the path allowance (the relay's
# delay plus its jitter, the most a datagram spends on the path: a playout that holds each payload
# for the budget after its crossing is on time); lost: sent and never arrived (trailing ones too).
# SRT and RIST deliver at a fixed playout delay of their latency plus the path's delay at
# connection: their latency (SRT) and buffer (RIST) are PEER_MARGIN_MS (default 100) below the
# budget, or the budget itself with PEER_MARGIN_MS=0 (every payload then comes a little late).
#
#   bash bench/transport_compare.sh     (as root, or where `unshare -rn` works)
# Each run's stream starts with WARM_UP seconds (default 2) of the same payloads without a probe
# head, which the receiver does not count: the figures are those of a running stream, not of a
# transport's start (its handshakes, its windows growing from their minimum). Through the layer
# the target bitrate, to which the layer paces all it sends, is HEADROOM percent (default 20)
# above the stream's rate with its headers: the peers have no such cap, and a queue that a
# transport left behind must drain faster than the stream fills it (with the 5 % a live source's
# target leaves, a quarter of a second of queue took seconds to go).
# Settings from the environment: RATES (kbit/s of payload, default "5000 20000"), BUDGETS (ms,
# default "300 1000"), TRANSPORTS (above), DURATION (seconds per run, default 20), WARM_UP,
# HEADROOM, SEED (the relay's, default 1), PEER_MARGIN_MS, OUTAGE (FROM_MS:LENGTH_MS: the relay
# drops everything on one path both ways for LENGTH_MS from FROM_MS of its own clock, which starts
# a moment before the stream and its warm-up: Zarp's first path, from 127.0.0.2, the single path of
# the others; none by default), ZARP_KEYS (more settings for the Zarp contenders' settings element,
# e.g. 'MPUDP_CWND_MIN="10" MPUDP_CWND_MAX="150"'; not MPUDP_ACK_TO, which the manual one sets).
# Installs srt-tools and rist-tools when srt or rist is asked
# for and they are missing (as root; else says how), builds probesource, receiver and lossyrelay in
# build/release, then runs everything inside a private network namespace of its own (lo with
# 127.0.0.1 to .4): nothing reaches the machine's network. Prints one row per run as it ends, then
# the share on time of every contender in a table of rate and budget; each run's output stays in
# the folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bench_name=transport_compare
source bench/private_network.sh

rates=${RATES:-5000 20000}
budgets=${BUDGETS:-300 1000}
transports=${TRANSPORTS:-udp fec zarp srt rist}
seconds=${DURATION:-20}
warm_up=${WARM_UP:-2}
headroom=${HEADROOM:-20}
seed=${SEED:-1}
peer_margin_ms=${PEER_MARGIN_MS:-100}
outage=${OUTAGE:-}
zarp_keys=${ZARP_KEYS:-}
relay_delay_ms=10
relay_jitter_ms=20
path_allowance_ms=$((relay_delay_ms + relay_jitter_ms))

for value in "$seed" "$peer_margin_ms" "$seconds" "$warm_up" "$headroom" $rates $budgets; do
  [[ "$value" =~ ^[0-9]+$ ]] || { echo "transport_compare: settings must be whole numbers (got '$value')" >&2; exit 1; }
done
if [ -n "$outage" ] && ! [[ "$outage" =~ ^[0-9]+:[0-9]+$ ]]; then
  echo "transport_compare: OUTAGE must be FROM_MS:LENGTH_MS (got '$outage')" >&2
  exit 1
fi
for value in $budgets; do
  [ "$value" -ge 3 ] || { echo "transport_compare: a budget must be 3 ms or more (got $value)" >&2; exit 1; }
done
for value in $transports; do
  case $value in
    udp | fec | zarp | zarp-auto | srt | rist) ;;
    *) echo "transport_compare: unknown transport '$value' (udp fec zarp zarp-auto srt rist)" >&2; exit 1 ;;
  esac
done
wants() { [[ " $transports " == *" $1 "* ]]; }

# ---- outside the namespace: tools, build, then the same script again inside a private network ----

ensure_peer_tools() {
  command -v srt-live-transmit >/dev/null && command -v ristsender >/dev/null &&
    command -v ristreceiver >/dev/null && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "transport_compare: srt-live-transmit or ristsender/ristreceiver missing; install them with" \
         "'apt-get install srt-tools rist-tools' as root, or run this script as root." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends srt-tools rist-tools ||
    { apt-get update && apt-get install -y --no-install-recommends srt-tools rist-tools; }
}

if [ -z "${TRANSPORT_COMPARE_INSIDE:-}" ]; then
  private_network_check || exit 1
  if wants srt || wants rist; then ensure_peer_tools; fi
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENCODER_BUILD_TESTS=OFF >/dev/null
  cmake --build build/release --target probesource receiver lossyrelay
  private_network_enter TRANSPORT_COMPARE_INSIDE
fi

# ---- inside the private network ----

private_network_setup
bin=$root/build/release

relay_address=127.0.0.4
source_port=6000   # probesource --raw -> the peer's sender
link_port=5000     # the peer's sender -> relay -> the peer's receiver
output_port=7000   # the peer's receiver -> receiver --probe --raw
layer_port=4790

# Every program of a run (sources, peers, relay, receiver) runs at a real-time priority where the
# system allows it: on a loaded machine a relay or receiver that waits for a processor adds delay
# that the path does not have, and the senders' time-outs then fire for nothing.
if chrt -f 10 true 2>/dev/null; then
  prio=(chrt -f 10)
else
  prio=()
fi

# start NAME COMMAND...: runs the command in the background, its output in $work/<run>.NAME.txt;
# the process id lands in $last_pid.
start() {
  local name=$1
  shift
  "${prio[@]}" "$@" > "$run_dir.$name.txt" 2>&1 &
  last_pid=$!
}

# wait_for_line FILE PATTERN: up to 10 s.
wait_for_line() {
  local _
  for _ in $(seq 100); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "transport_compare: no '$2' in $1" >&2
  return 1
}

# The one relay of every run: LISTEN_PORT on 127.0.0.4 to TARGET_PORT on 127.0.0.1, lossy both ways;
# with OUTAGE and a third argument (the sender's address), the outage on that sender's path alone.
start_relay() {
  local outage_options=()
  if [ -n "$outage" ]; then
    outage_options=(${3:+--path "sender=$3"} --dir both --outage "${outage%%:*}" "${outage##*:}")
  fi
  start relay "$bin/lossyrelay" --listen "$relay_address:$1" --target "127.0.0.1:$2" --seed "$seed" --dir both \
    --loss 5 --delay "$relay_delay_ms" --jitter "$relay_jitter_ms" --dup 1 "${outage_options[@]}"
  relay_pid=$last_pid
  wait_for_line "$run_dir.relay.txt" "^LOSSYRELAY ready"
}

# start_probe_receiver PORT OPTIONS...: the counting end. Through the layer its reordering waits
# for a gap as long as the metadata packet's buffer time, which is the budget; the same budget
# until that packet comes, and for the whole run when the relay loses it.
start_probe_receiver() {
  local port=$1
  shift
  start receiver "$bin/receiver" --probe --port "$port" --budget-ms "$budget_ms" \
    --hold-until-meta-ms "$budget_ms" --base-delay-ms "$path_allowance_ms" "$@"
  receiver_pid=$last_pid
  wait_udp_bound "$port"
}

# measure LABEL RATE COMMAND...: runs the probe source to its end, gives the last payloads the
# budget and a second to arrive, stops the receiver and the relay and prints the row.
measure() {
  local label=$1 rate=$2 sent delivery packets on_time late p50 p99 share
  shift 2
  "${prio[@]}" "$@" > "$run_dir.source.txt" 2>&1 || echo "transport_compare: $label: the probe source failed" >&2
  sleep $(((budget_ms + 1999) / 1000))
  stop "$receiver_pid"
  stop "$relay_pid"
  sent=$(sed -n -E 's/^PROBE sent=([0-9]+).*/\1/p' "$run_dir.source.txt" | tail -n 1)
  delivery=$(grep '^DELIVERY ' "$run_dir.receiver.txt" | tail -n 1 || true)
  if [ -z "$sent" ] || [ -z "$delivery" ]; then
    printf '%-20s %6s %6s  (no figures: see %s.*)\n' "$label" "$rate" "$budget_ms" "$run_dir"
    shares["$label|$rate|$budget_ms"]=-
    return
  fi
  read -r packets on_time late p50 p99 < <(sed -E \
    's/.*packets=([0-9]+) on_time=([0-9]+) late=([0-9]+) lost=[0-9]+ p50_ms=([0-9]+) p99_ms=([0-9]+).*/\1 \2 \3 \4 \5/' \
    <<< "$delivery")
  share=$(awk -v a="$on_time" -v b="$sent" 'BEGIN { printf "%.2f", b ? 100 * a / b : 0 }')
  shares["$label|$rate|$budget_ms"]=$share
  printf '%-20s %6s %6s %8s %9s %6s %6s %7s %7s\n' "$label" "$rate" "$budget_ms" "$sent" "$share" \
    "$late" "$((sent > packets ? sent - packets : 0))" "$p50" "$p99"
}

# ---- one function per transport ----

# run_layer LABEL RATE KEYS RECEIVER_OPTIONS...: probesource through the send layer, configured by
# KEYS, to the relay's port on 127.0.0.4 (both decoders; with "Multiplex" 2 the plain transport
# uses the first alone), where the receiver listens behind the relay.
run_layer() {
  local label=$1 rate=$2 keys=$3
  shift 3
  run_dir=$work/$(tr -c 'a-z0-9\n' '_' <<< "$label")_${rate}_$budget_ms
  cat > "$run_dir.settings.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<root>
<KV_HD_ENCODER udp_port="$layer_port" DecoderIP="$relay_address" DecoderIP2="$relay_address" Multiplex="2" BufferSuze="$(awk -v m="$budget_ms" 'BEGIN { print m / 1000 }')" $keys />
</root>
EOF
  local outage_sender=
  [[ "$keys" == *'UseMPUDP="1"'* ]] && outage_sender=127.0.0.2
  start_relay "$layer_port" "$layer_port" "$outage_sender"
  start_probe_receiver "$layer_port" "$@"
  measure "$label" "$rate" "$bin/probesource" --rate-kbps "$rate" --seconds "$seconds" --warm-up "$warm_up" --size 1000 \
    --headroom "$headroom" --settings "$run_dir.settings.xml" --log "$run_dir.probe-log.txt"
}

# Both peers: probesource --raw -> sender on 127.0.0.1:6000 -> relay 127.0.0.4:5000 -> receiver on
# 127.0.0.1:5000 -> 127.0.0.1:7000. run_srt and run_rist start the pair; the source starts once
# the peers are connected.
run_peer() {
  local label=$1 rate=$2
  measure "$label" "$rate" "$bin/probesource" --raw --target "127.0.0.1:$source_port" --rate-kbps "$rate" \
    --seconds "$seconds" --warm-up "$warm_up" --size 1000
  stop "$peer_sender_pid"
  stop "$peer_receiver_pid"
}

run_srt() {
  local label=$1 rate=$2 latency_ms=$3
  run_dir=$work/$(tr -c 'a-z0-9\n' '_' <<< "$label")_${rate}_$budget_ms
  start_relay "$link_port" "$link_port"
  start_probe_receiver "$output_port" --raw
  start srt-receiver srt-live-transmit -v "srt://127.0.0.1:$link_port?mode=listener&latency=$latency_ms" \
    "udp://127.0.0.1:$output_port"
  peer_receiver_pid=$last_pid
  wait_udp_bound "$link_port"
  # A receive buffer of 4 MiB (the usual rmem_max) on the sender's input: with the default one a
  # pause of the tool drops datagrams from the input at 20 Mbit/s before SRT sees them.
  start srt-sender srt-live-transmit -v "udp://127.0.0.1:$source_port?rcvbuf=4194304" \
    "srt://$relay_address:$link_port?latency=$latency_ms"
  peer_sender_pid=$last_pid
  wait_for_line "$run_dir.srt-sender.txt" "SRT target connected"
  wait_udp_bound "$source_port"
  run_peer "$label" "$rate"
}

run_rist() {
  local label=$1 rate=$2 buffer_ms=$3
  run_dir=$work/$(tr -c 'a-z0-9\n' '_' <<< "$label")_${rate}_$budget_ms
  start_relay "$link_port" "$link_port"
  start_probe_receiver "$output_port" --raw
  start rist-receiver ristreceiver -p 1 -b "$buffer_ms" -S 0 -i "rist://@127.0.0.1:$link_port" \
    -o "udp://127.0.0.1:$output_port"
  peer_receiver_pid=$last_pid
  wait_udp_bound "$link_port"
  start rist-sender ristsender -p 1 -b "$buffer_ms" -S 0 -i "udp://@127.0.0.1:$source_port" \
    -o "rist://$relay_address:$link_port"
  peer_sender_pid=$last_pid
  wait_for_line "$run_dir.rist-receiver.txt" "Peer has been authenticated"
  wait_udp_bound "$source_port"
  run_peer "$label" "$rate"
}

declare -A shares
labels=()
note_label() { [[ " ${labels[*]} " == *" $1 "* ]] || labels+=("$1"); }

echo "Relay: 5 % loss both ways, ${relay_delay_ms} ms + 0..${relay_jitter_ms} ms, 1 % duplicated, seed ${seed};" \
     "${seconds} s of 1000-byte payloads per run after ${warm_up} s of warm-up; on time within the budget +" \
     "${path_allowance_ms} ms;" \
     "SRT's latency and RIST's buffer ${peer_margin_ms} ms below the budget."
[ -z "$zarp_keys" ] || echo "Zarp's settings also: $zarp_keys"
[ -z "$outage" ] || echo "Outage: ${outage##*:} ms from ${outage%%:*} ms of the relay's clock, both ways, on Zarp's first path" \
  "(from 127.0.0.2) and on the single path of the others."
printf '%-20s %6s %6s %8s %9s %6s %6s %7s %7s\n' transport kbit/s budget packets on_time_% late lost p50_ms p99_ms
for budget_ms in $budgets; do
  for rate in $rates; do
    if wants udp; then note_label "udp"; run_layer "udp" "$rate" 'UseMPUDP="0"'; fi
    if wants fec; then note_label "fec 24"; run_layer "fec 24" "$rate" 'UseMPUDP="0" FEC="24"'; fi
    if wants zarp; then
      note_label "zarp manual"
      run_layer "zarp manual" "$rate" "UseMPUDP=\"1\" ManualZarp=\"1\" MPUDP_ACK_TO=\"$((budget_ms / 3))\" $zarp_keys" --zarp
    fi
    if wants zarp-auto; then note_label "zarp automatic"; run_layer "zarp automatic" "$rate" "UseMPUDP=\"1\" ManualZarp=\"0\" $zarp_keys" --zarp; fi
    peer_latency_ms=$((peer_margin_ms < budget_ms ? budget_ms - peer_margin_ms : budget_ms))
    if wants srt; then note_label "srt"; run_srt "srt" "$rate" "$peer_latency_ms"; fi
    if wants rist; then note_label "rist"; run_rist "rist" "$rate" "$peer_latency_ms"; fi
  done
done

echo
echo "Share on time (%), by kbit/s and budget (ms):"
printf '%-20s' transport
for budget_ms in $budgets; do for rate in $rates; do printf ' %13s' "$rate/$budget_ms"; done; done
echo
for label in "${labels[@]}"; do
  printf '%-20s' "$label"
  for budget_ms in $budgets; do for rate in $rates; do printf ' %13s' "${shares["$label|$rate|$budget_ms"]:-}"; done; done
  echo
done
echo "Each run's output: $work"
