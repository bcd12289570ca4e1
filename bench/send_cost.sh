#!/usr/bin/env bash
# The send side's processor cost: two probe sources (tools/probesource) side by side, each
# sending timed 1000-byte payloads through the encoder's send layer at the same rate for the
# same time, one over plain UDP (the yardstick), one over Zarp (automatic settings, two paths:
# lo's aliases 127.0.0.2 and 127.0.0.3), each to its own `receiver --probe` on 127.0.0.1, with no
# loss. Each source reports the processor time (user and system) its whole process spent while
# it sent; the script prints the cores each used (that time over the wall time), the share of its
# payloads that arrived within the buffer, the wake-ups (context switches) per payload, and the
# ratio Zarp / plain UDP. The goals: plain UDP at 20 Mbit/s under 0.05 of a core, Zarp under
# twice plain UDP.
# With ENCODER=1 two whole encoders follow, side by side in private networks of their own: the
# file source playing a 1280x720p25 test clip at the same target bitrate, over plain UDP and over
# Zarp (automatic), stuffing on for both, so that both links carry the target rate; each to its
# receiver. Their rows give the cores of the whole encoder (coding included, start-up and
# shut-down too), the rate that left on lo (the median over the seconds that carried the stream,
# Mbit of 10^6, IP bytes, acknowledgements included), the dropped frames of the encoder's last
# report ("DROP=") and the frames the receiver got.
#
#   bash bench/send_cost.sh     (as root, or where `unshare -rn` works)
# Settings from the environment: RATE (kbit/s of payload, default 20000), DURATION (seconds,
# default 20), BUFFER_MS (the layer's "BufferSuze" and the receivers' budget, default 1000),
# ROUNDS (runs one after another, default 1), WARM_UP (seconds of the same stream before the
# measured part, default 2: the transports' start stays out), ENCODER (1: the encoder pair too). Builds
# probesource and receiver (with ENCODER=1 also encoder and testclip) in build/release,
# then runs inside a private network namespace of its own: nothing reaches the machine's
# network. The machine's load average is printed before and after: on a shared machine the
# figures are only comparable within one run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

rate=${RATE:-20000}
seconds=${DURATION:-20}
buffer_ms=${BUFFER_MS:-1000}
rounds=${ROUNDS:-1}
warm_up=${WARM_UP:-2}
encoder_pair=${ENCODER:-0}
[[ "$encoder_pair" =~ ^[01]$ ]] || { echo "send_cost: ENCODER must be 0 or 1 (got '$encoder_pair')" >&2; exit 1; }
[[ "$warm_up" =~ ^[0-9]+$ ]] || { echo "send_cost: WARM_UP must be a whole number (got '$warm_up')" >&2; exit 1; }
for value in "$rate" "$seconds" "$buffer_ms" "$rounds"; do
  [[ "$value" =~ ^[0-9]+$ && "$value" -ge 1 ]] ||
    { echo "send_cost: settings must be whole numbers from 1 (got '$value')" >&2; exit 1; }
done

bench_name=send_cost
source bench/private_network.sh

if [ -z "${SEND_COST_INSIDE:-}" ]; then
  private_network_check || exit 1
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENCODER_BUILD_TESTS=OFF >/dev/null
  targets=(probesource receiver)
  if [ "$encoder_pair" = 1 ]; then targets+=(encoder testclip); fi
  cmake --build build/release --target "${targets[@]}"
  private_network_enter SEND_COST_INSIDE
fi

# ---- inside the private network ----

private_network_setup
bin=$root/build/release

plain_port=4790
zarp_port=4791

write_settings() {
  cat > "$1" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<root>
<KV_HD_ENCODER udp_port="$2" DecoderIP="127.0.0.1" DecoderIP2="127.0.0.1" Multiplex="2" BufferSuze="$(awk -v m="$buffer_ms" 'BEGIN { print m / 1000 }')" $3 />
</root>
EOF
}

# field NAME LINE: the value of NAME=value in the line.
field() { sed -n -E "s/.*[ ]$1=([-0-9.]+).*/\\1/p" <<< " $2"; }

# row LABEL SOURCE_OUTPUT RECEIVER_OUTPUT: prints the row and leaves the cores in $cores.
row() {
  local probe delivery sent
  probe=$(grep '^PROBE ' "$2" | tail -n 1 || true)
  delivery=$(grep '^DELIVERY ' "$3" | tail -n 1 || true)
  if [ -z "$probe" ] || [ -z "$delivery" ]; then
    printf '%-16s (no figures: see %s and %s)\n' "$1" "$2" "$3"
    cores=
    return
  fi
  sent=$(field sent "$probe")
  cores=$(field cores "$probe")
  printf '%-16s %8s %9s %7s %8s %9s %8s\n' "$1" "$sent" \
    "$(awk -v a="$(field on_time "$delivery")" -v b="$sent" 'BEGIN { printf "%.2f", b ? 100 * a / b : 0 }')" "$cores" \
    "$(field user_s "$probe")" "$(field system_s "$probe")" \
    "$(awk -v w="$(field wakeups "$probe")" -v b="$sent" 'BEGIN { printf "%.2f", b ? w / b : 0 }')"
}

echo "Send cost: ${rate} kbit/s of 1000-byte payloads for ${seconds} s after ${warm_up} s of warm-up, plain UDP" \
     "and Zarp side by side, no loss, buffer ${buffer_ms} ms."
for round in $(seq "$rounds"); do
  run=$work/round$round
  write_settings "$run.plain.settings.xml" "$plain_port" 'UseMPUDP="0"'
  write_settings "$run.zarp.settings.xml" "$zarp_port" 'UseMPUDP="1" ManualZarp="0"'
  "$bin/receiver" --probe --port "$plain_port" --budget-ms "$buffer_ms" > "$run.plain.receiver.txt" 2>&1 &
  plain_receiver=$!
  "$bin/receiver" --probe --zarp --port "$zarp_port" --budget-ms "$buffer_ms" > "$run.zarp.receiver.txt" 2>&1 &
  zarp_receiver=$!
  wait_udp_bound "$plain_port"
  wait_udp_bound "$zarp_port"
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  "$bin/probesource" --rate-kbps "$rate" --seconds "$seconds" --warm-up "$warm_up" --size 1000 --settings "$run.plain.settings.xml" \
    --log "$run.plain.log.txt" > "$run.plain.source.txt" 2>&1 &
  plain_source=$!
  "$bin/probesource" --rate-kbps "$rate" --seconds "$seconds" --warm-up "$warm_up" --size 1000 --settings "$run.zarp.settings.xml" \
    --log "$run.zarp.log.txt" > "$run.zarp.source.txt" 2>&1 &
  zarp_source=$!
  wait "$plain_source" || echo "send_cost: the plain UDP source failed (see $run.plain.source.txt)" >&2
  wait "$zarp_source" || echo "send_cost: the Zarp source failed (see $run.zarp.source.txt)" >&2
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  sleep 1
  stop "$plain_receiver"
  stop "$zarp_receiver"
  echo
  echo "Round $round: load average before ${load_before}, after ${load_after} ($(nproc) processors)"
  printf '%-16s %8s %9s %7s %8s %9s %8s\n' transport packets on_time_% cores user_s system_s wakes/pk
  row "plain UDP" "$run.plain.source.txt" "$run.plain.receiver.txt"
  plain_cores=$cores
  row "Zarp automatic" "$run.zarp.source.txt" "$run.zarp.receiver.txt"
  zarp_cores=$cores
  if [ -n "$plain_cores" ] && [ -n "$zarp_cores" ]; then
    echo "Zarp / plain UDP: $(awk -v z="$zarp_cores" -v p="$plain_cores" 'BEGIN { printf(p > 0 ? "%.2f" : "-", z / p) }')"
  fi
done

# ---- the encoder pair ----

# run_encoder LABEL ZARP(0|1) FOLDER: one encoder in a private network of its own with its
# receiver; prints its row.
run_encoder() {
  local label=$1 zarp=$2 folder=$3 transport_option receiver_zarp
  mkdir -p "$folder"
  ln -s "$work/clip.yuv" "$folder/clip.yuv"
  ln -s "$work/clip.wav" "$folder/clip.wav"
  printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<root>\r\n<KV_HD_ENCODER DecoderIP="127.0.0.1" DecoderIP2="127.0.0.1" UseMPUDP="%s" Multiplex="2" EnableReboot="0" LOG="0" TargetBitrate="%s" BufferSuze="%s" CaptureDriver="FSRC" FileSource="clip.yuv" video_type="12800720" video_rate="25000" file422="1" video_bits="8" EnableStuffing="1" />\r\n</root>\r\n' \
    "$zarp" "$rate" "$(awk -v m="$buffer_ms" 'BEGIN { print m / 1000 }')" > "$folder/settings.xml"
  if [ "$zarp" = 1 ]; then transport_option=-zarp; receiver_zarp="--zarp"; else transport_option=-upd; receiver_zarp=; fi
  (
    cd "$folder"
    # lo's transmitted bytes are sampled every second while the encoder runs (lo-samples.txt:
    # seconds, bytes): in a namespace of its own they are this encoder's stream.
    unshare -n -- bash -c '
      ip link set lo up && ip addr add 127.0.0.2/8 dev lo && ip addr add 127.0.0.3/8 dev lo || exit 1
      bin=$1 passes=$2 transport_option=$3 receiver_zarp=$4
      "$bin/receiver" --clip 1280 720 1 $receiver_zarp > receiver.txt 2>&1 &
      receiver=$!
      TIMEFORMAT="ENCODER real=%3R user=%3U system=%3S"
      { time "$bin/encoder" -xml settings.xml -logfile encoder-log.txt -dip 127.0.0.1 "$transport_option" \
          -ttl "$passes" > encoder-output.txt 2>&1 ; } 2> encoder-time.txt &
      encoder=$!
      while kill -0 "$encoder" 2>/dev/null; do
        echo "$(date +%s.%N) $(awk -F"[: ]+" '"'"'$2 == "lo" { print $11 }'"'"' /proc/net/dev)"
        sleep 1
      done > lo-samples.txt
      wait "$encoder"
      kill -INT "$receiver"
      wait "$receiver"
    ' run-encoder "$bin" "$((seconds * 10))" "$transport_option" "$receiver_zarp"
  ) || true
  local timing report received
  timing=$(grep '^ENCODER ' "$folder/encoder-time.txt" | tail -n 1 || true)
  report=$(grep -o 'BR\[T:[^]]*\]Kbps.*DROP=[0-9]*' "$folder/encoder-log.txt" | tail -n 1 || true)
  received=$(grep '^RECEIVED ' "$folder/receiver.txt" | tail -n 1 || true)
  if [ -z "$timing" ]; then
    printf '%-16s (no figures: see %s)\n' "$label" "$folder"
    return
  fi
  # The stream's rate: the median of the seconds that carried traffic, the first and the last of
  # them (start and end of the stream) left out.
  printf '%-16s %7s %8s %9s %9s %7s %9s\n' "$label" \
    "$(awk -v r="$(field real "$timing")" -v u="$(field user "$timing")" -v s="$(field system "$timing")" \
       'BEGIN { printf "%.3f", (r > 0 ? (u + s) / r : 0) }')" \
    "$(field user "$timing")" "$(field system "$timing")" \
    "$(awk 'NR > 1 && $2 > bytes && $1 > time { rate[n++] = ($2 - bytes) * 8 / ($1 - time) / 1e6 }
            { time = $1; bytes = $2 }
            END {
              if (n < 3) { print "-"; exit }
              m = 0
              for (i = 1; i < n - 1; ++i) kept[m++] = rate[i]
              for (i = 0; i < m; ++i) for (j = i + 1; j < m; ++j) if (kept[j] < kept[i]) { t = kept[i]; kept[i] = kept[j]; kept[j] = t }
              printf "%.1f", kept[int(m / 2)]
            }' "$folder/lo-samples.txt")" \
    "$(field DROP "$report")" "$(field frames "$received")"
}

if [ "$encoder_pair" = 1 ]; then
  echo
  echo "Encoders: the file source's 1280x720p25 clip at ${rate} kbit/s, stuffing on, ${seconds} s, side by side."
  ( cd "$work" && "$bin/testclip" clip 1280 720 50 2500 1 > /dev/null )
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  run_encoder "plain UDP" 0 "$work/encoder-plain" > "$work/encoder-plain.row" &
  plain_encoder=$!
  run_encoder "Zarp automatic" 1 "$work/encoder-zarp" > "$work/encoder-zarp.row" &
  zarp_encoder=$!
  wait "$plain_encoder" "$zarp_encoder" || true
  echo "Load average before ${load_before}, after $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-16s %7s %8s %9s %9s %7s %9s\n' encoder cores user_s system_s lo_Mbit/s DROP frames
  cat "$work/encoder-plain.row" "$work/encoder-zarp.row"
fi
echo "Each run's output: $work"
