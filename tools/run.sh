#!/usr/bin/env bash
# Installs what is needed, builds the encoder, the test-clip writer and the stream receiver, makes a
# 1280 x 720 clip of 50 frames at 25 fps with its sound, and plays it through the file source into
# the encoder, inside a private network namespace of its own: lo with 127.0.0.2 and 127.0.0.3 as
# the encoder's two interfaces, decoders on 127.0.0.1, plain UDP; nothing it sends leaves the
# namespace. The receiver listens on 127.0.0.1:1770 beside the encoder, keeps the sound it
# receives as run/received.<aac|gsm|wav|spx> (with run/received.stamps) and, once the encoder has
# ended, prints its RECEIVED line, the last line of the run, after naming the sound file. Needs
# root (unshare -n); refuses to run the encoder otherwise. The clip, the settings file and the log
# file live in ./run (never the appliance's folder) and the machine restart is disarmed; the keys
# that select the clip are set at every run. ENCODER_PASSES sets the number of 100 ms passes
# (default 80; 0 runs until Ctrl+C); ENCODER_REFRESH=1 codes R frames (the refresh band) instead
# of P frames (default 0). The receiver's FRAMES line, its decoded slice frames by type, comes
# just above the RECEIVED line. FEC=<mode> sets the error correction ("FEC", default 0 off; one of
# the encoder's modes, listed in README.md: 5 is XOR over groups of 9, 24 erasure with 10 repair
# packets over 64) and SHUFFLE=<depth> its interleaving ("ShuffleMaxIndex", default 0; 0 to 255, the
# depths the metadata packet can announce). LOSS=<percent> (or LOSS_EVERY=<n>: every n-th
# datagram, or GILBERT="<to bad> <to good> <loss good> <loss bad>": bursts by the Gilbert-Elliott
# model, percentages per datagram) puts the seeded lossy relay (tools/lossyrelay, SEED=<n>, default 1) between the
# encoder and the receiver on 127.0.0.4, dropping datagrams until 2 s before the stream's planned
# end (a group still open when the encoder closes is never repaired), so it needs ENCODER_PASSES
# of 36 or more (or 0); its drops are listed in
# run/relay-drops.txt and its RELAY line comes before the receiver's lines.
# A sealed stream: ENCODER_ENCRYPTION=1 to 4 (AES128, AES192, AES256, GOST15) with
# ENCODER_PASSPHRASE_FILE naming a file whose first line is the pass phrase. Before the stream,
# an encoder without capture takes the phrase over its control socket ("set::EncryptionKey::")
# and stores the keys, masked, in run/settings.xml; the receiver reads the same file and is told
# the mode. The phrase is never put on a command line, printed or logged. Default 0: plain.
# ZARP=1 streams over the Zarp transport instead of plain UDP: one flow from each of the two
# aliases, acknowledged by the receiver (--zarp); with LOSS the relay drops both ways, data and
# acknowledgements, on each path.
# RESOLUTION=<mode> codes a scaled picture ("resolution", default 3 the full size; 0 half the
# width, 1 two thirds, 2 three quarters, 4 half the width and height, 5 as 4 on this clip, 6 half
# the height, 7 a quarter of the width and half the height); the receiver measures its pictures
# against the clip as the encoder scales it.
# ENCODER_CONSOLE=1 hands the script's standard input to the encoder's console, a command a line;
# by default the console reads nothing, so that lines piped to a loop around the script stay there.
# Ctrl+C (or SIGTERM) stops the encoder in order, a second one at once; the receiver and the relay
# take the stream to its end, the run prints what a normal end prints, and the script ends by that
# signal (status 130 or 143).
set -euo pipefail
# Every variant variable is checked before anything is installed or built: a typo costs nothing.
refuse() { echo "tools/run.sh: $*" >&2; exit 1; }
whole() { [[ ${2} =~ ^[0-9]+$ ]] || refuse "$1 must be a whole number (it is '${2}')"; }
one_of() { local name=$1 value=$2; shift 2; local allowed; for allowed in "$@"; do [ "$value" = "$allowed" ] && return 0; done; refuse "${name} must be one of: $* (it is '${value}')"; }
encryption=${ENCODER_ENCRYPTION:-0}
one_of ENCODER_ENCRYPTION "$encryption" 0 1 2 3 4
if [ "$encryption" != 0 ]; then
  if [ -z "${ENCODER_PASSPHRASE_FILE:-}" ] || [ ! -r "$ENCODER_PASSPHRASE_FILE" ]; then
    refuse "ENCODER_ENCRYPTION needs ENCODER_PASSPHRASE_FILE, a readable file with the pass phrase"
  fi
  phrase_file=$(realpath "$ENCODER_PASSPHRASE_FILE")
fi
passes=${ENCODER_PASSES:-80}
whole ENCODER_PASSES "$passes"
one_of ENCODER_REFRESH "${ENCODER_REFRESH:-0}" 0 1
resolution=${RESOLUTION:-3}
one_of RESOLUTION "$resolution" 0 1 2 3 4 5 6 7
one_of ZARP "${ZARP:-0}" 0 1
fec=${FEC:-0}
whole FEC "$fec"
# The error-correction modes the encoder has: 0 off, 1 to 30 its table of group sizes, 31 the sizes
# of the keys "FEC_Distance" and "FEC_Packets", and above 1000000 the form 1DDDRRR: DDD data and
# RRR repair packets, each 2 or more and 256 at most together. Any other value would run without
# error correction (the encoder only logs an error).
fec_is_mode() {
  ((${#1} <= 10)) || return 1
  local mode=$((10#$1))
  ((mode <= 31)) && return 0
  local data=$((mode / 1000 % 1000)) repair=$((mode % 1000))
  ((mode > 1000000 && mode <= 2147483647 && data > 1 && repair > 1 && data + repair <= 256))
}
fec_is_mode "$fec" ||
  refuse "FEC must be an error-correction mode: 0 (off), 1 to 31, or 1DDDRRR with DDD data and RRR repair packets, each 2 or more and 256 at most together (it is '${fec}'; README.md lists the modes)"
# Without its leading zeros: the encoder would read them as an octal number.
fec=$((10#$fec))
shuffle=${SHUFFLE:-0}
whole SHUFFLE "$shuffle"
# The metadata packet carries the depth in one byte: the encoder keeps 0 to 255.
[[ $shuffle =~ ^0*[0-9]{1,3}$ ]] && ((10#$shuffle <= 255)) ||
  refuse "SHUFFLE must be an interleave depth from 0 to 255 (it is '${shuffle}')"
shuffle=$((10#$shuffle))
one_of ENCODER_CONSOLE "${ENCODER_CONSOLE:-0}" 0 1
whole SEED "${SEED:-1}"
if [ -n "${LOSS:-}" ]; then
  [[ $LOSS =~ ^[0-9]+([.][0-9]+)?$ ]] && awk -v loss="$LOSS" 'BEGIN { exit !(loss <= 100) }' ||
    refuse "LOSS must be a percentage from 0 to 100 (it is '${LOSS}')"
fi
if [ -n "${LOSS_EVERY:-}" ]; then
  whole LOSS_EVERY "$LOSS_EVERY"
  [ "$LOSS_EVERY" -gt 0 ] || refuse "LOSS_EVERY must be 1 or more"
fi
if [ -n "${GILBERT:-}" ]; then
  read -r -a gilbert <<< "$GILBERT"
  [ ${#gilbert[@]} -eq 4 ] || refuse "GILBERT must be four percentages: to bad, to good, loss good, loss bad (it is '${GILBERT}')"
  for percent in "${gilbert[@]}"; do
    [[ $percent =~ ^[0-9]+([.][0-9]+)?$ ]] && awk -v p="$percent" 'BEGIN { exit !(p <= 100) }' ||
      refuse "GILBERT must be four percentages from 0 to 100 (it is '${GILBERT}')"
  done
fi
# The relay drops only from the stream's first datagram until 2 s before its planned end, and the
# stream starts about 1.5 s after the encoder: at 35 passes or fewer nothing would be dropped.
if { [ -n "${LOSS:-}" ] || [ -n "${LOSS_EVERY:-}" ] || [ -n "${GILBERT:-}" ]; } && ((10#$passes > 0 && 10#$passes <= 35)); then
  refuse "LOSS, LOSS_EVERY and GILBERT need ENCODER_PASSES of 36 or more, or 0 (it is ${passes}): the relay drops for passes x 100 ms - 3.5 s from the stream's first datagram (until 2 s before its planned end), so a shorter run would drop nothing"
fi
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
  refuse "the encoder runs only inside a private network namespace (unshare -n, as root); refused here, nothing was started."
fi
tools/install-deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENCODER_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target encoder testclip receiver lossyrelay
mkdir -p run
cd run
if [ ! -s settings.xml ]; then
  printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<root>\r\n<KV_HD_ENCODER DecoderIP="127.0.0.1" DecoderIP2="127.0.0.1" UseMPUDP="0" EnableReboot="0" LOG="0" />\r\n</root>\r\n' > settings.xml
fi

# Sets a key of the settings section: its value replaced, or the key added. sed -i writes a new
# file and renames it into place, so an interrupted run leaves the old file or the new one.
set_key() {
  local key=$1 value=$2
  if grep -q " ${key}=\"" settings.xml; then
    sed -i -E "s|( ${key}=\")[^\"]*\"|\\1${value}\"|" settings.xml
  else
    sed -i -E "s|<KV_HD_ENCODER|<KV_HD_ENCODER ${key}=\"${value}\"|" settings.xml
  fi
}

../build/release/testclip clip 1280 720 50 2500 1
set_key CaptureDriver FSRC
set_key FileSource clip.yuv
set_key video_type 12800720
set_key video_rate 25000
set_key file422 1
set_key video_bits 8
case "${ZARP:-0}" in
  0) transport_option=-upd; receiver_zarp= ;;
  # A datagram lost once comes again after the acknowledgement time-out (up to 1.2 s), twice after
  # two: the receiver waits for a gap longer than the stream's buffer time would have it.
  1) transport_option=-zarp; receiver_zarp="--zarp --hold-ms 4000" ;;
esac
set_key UseMPUDP "${ZARP:-0}"
set_key Multiplex 2
set_key EnableReboot 0
set_key FEC "$fec"
# With error correction the link carries the target rate, idle time filled with copies of the
# metadata packet: a repair group then fills well within the receiver's buffer time, where the
# packets of a quiet P-frame stream alone would take longer than that to fill one.
set_key EnableStuffing "$([ "$fec" != 0 ] && echo 1 || echo 0)"
set_key ShuffleMaxIndex "$shuffle"
relay_options=()
decoder=127.0.0.1
if [ -n "${LOSS:-}" ] || [ -n "${LOSS_EVERY:-}" ] || [ -n "${GILBERT:-}" ]; then
  decoder=127.0.0.4
  relay_options=(--listen 127.0.0.4:1770 --target 127.0.0.1:1770 --seed "${SEED:-1}" --drop-log relay-drops.txt)
  if [ "${ZARP:-0}" = 1 ]; then relay_options+=(--dir both); fi
  if [ -n "${LOSS:-}" ]; then relay_options+=(--loss "$LOSS"); fi
  if [ -n "${LOSS_EVERY:-}" ]; then relay_options+=(--every "$LOSS_EVERY"); fi
  if [ -n "${GILBERT:-}" ]; then relay_options+=(--gilbert "${gilbert[@]}"); fi
  if [ "$passes" -gt 0 ]; then
    # The stream starts within about 1.5 s of the encoder; losses end 2 s before its last packet.
    relay_options+=(--loss-window 0 $(( passes * 100 > 3500 ? passes * 100 - 3500 : 0 )))
  fi
fi
set_key DecoderIP "$decoder"
set_key DecoderIP2 "$decoder"
set_key codecRecycleIntraBlock "${ENCODER_REFRESH:-0}"
set_key resolution "$resolution"

set_key EncryptionMode "$encryption"
if [ "$encryption" != 0 ]; then
  # The key phase: the same settings without a capture device, so that nothing streams, and the
  # control socket on a port of its own; the phrase goes to it from the file, through the shell
  # alone (printf is built in), and the stored keys are the outcome.
  cp -p settings.xml key-settings.xml
  sed -i -E -e 's| CaptureDriver="[^"]*"||' -e 's|<KV_HD_ENCODER|<KV_HD_ENCODER PHPENCODER="1803"|' key-settings.xml
  rm -f key-phase.txt key-phase-log.txt
  unshare -n -- bash -c '
    ip link set lo up && ip addr add 127.0.0.2/8 dev lo && ip addr add 127.0.0.3/8 dev lo || exit 1
    ../build/release/encoder -xml key-settings.xml -logfile key-phase-log.txt -ttl 0 > key-phase.txt 2>&1 &
    encoder=$!
    answer=
    for _ in $(seq 1 300); do
      if grep -q "socket prepared on port 1803" key-phase.txt key-phase-log.txt 2>/dev/null; then
        if exec 3<>/dev/tcp/127.0.0.1/1803; then
          IFS= read -r phrase < "$1" || true
          printf "set::EncryptionKey::%s" "$phrase" >&3 && answer=$(cat <&3)
          unset phrase
          exec 3<&- 3>&-
          break
        fi 2>/dev/null
      fi
      sleep 0.1
    done
    kill -TERM "$encoder"
    wait "$encoder"
    [ "$answer" = "result=DONE" ] || { echo "tools/run.sh: the encoder did not take the pass phrase (${answer:-no answer})" >&2; exit 1; }
  ' key-phase "$phrase_file"
  for name in DecryptionKey1 DecryptionKey2; do
    value=$(sed -n -E "s|.* ${name}=\"([0-9a-fA-F]+)\".*|\1|p" key-settings.xml | head -n 1)
    [ -n "$value" ] || { echo "tools/run.sh: no ${name} stored" >&2; exit 1; }
    set_key "$name" "$value"
  done
  rm -f key-settings.xml key-settings.xml.bak
fi

# The sound of an earlier run is not taken for this one's.
rm -f received.aac received.gsm received.wav received.spx received.stamps relay.txt relay-drops.txt encoder-output.txt

if [ "$passes" -gt 0 ]; then
  echo "--- encoder: ${passes} passes of 100 ms; its whole log goes to run/encoder-log.txt ---"
else
  echo "--- encoder: until Ctrl+C; its whole log goes to run/encoder-log.txt (tail -f it to follow) ---"
fi
export RELAY_OPTIONS="${relay_options[*]}" RECEIVER_ZARP="$receiver_zarp" RESOLUTION="$resolution"
export ENCODER_CONSOLE="${ENCODER_CONSOLE:-0}"
# Ctrl+C (or SIGTERM, SIGHUP, SIGQUIT) stops the encoder in order and the run still ends as it
# would have, with its figures; the script then ends by the signal it got (status 130 for SIGINT,
# 143 for SIGTERM). The run's programs have a session of their own: the terminal sends its SIGINT
# to the whole foreground process group, and an encoder that caught it beside the one this script
# passes on would take the second for a request to end at once. Only this script gets it, and
# passes each request on once: the first ends the encoder in order, a second at once, as signals
# sent to the encoder itself do. The receiver and the relay are stopped when the encoder has ended,
# so that they take its last packets.
stop_signal=
stop_requests=0
passed_stops=0
session=
# pass_stops PID: a SIGTERM to PID for each stop request not passed on yet. The count goes up
# before the signal, so that a request coming in between is passed on once, by its own trap.
pass_stops() {
  [ -n "$1" ] || return 0
  while ((passed_stops < stop_requests)); do
    passed_stops=$((passed_stops + 1))
    kill -TERM "$1" 2>/dev/null || true
  done
}
# wait_until_ended PID: waits until the process PID has ended and returns its status; a stop
# request's trap interrupts the wait, not the process.
wait_until_ended() {
  local requests status
  while :; do
    requests=$stop_requests
    status=0
    wait "$1" || status=$?
    ((stop_requests != requests)) && kill -0 "$1" 2>/dev/null || return "$status"
  done
}
request_stop() {
  stop_signal=${stop_signal:-$1}
  stop_requests=$((stop_requests + 1))
  pass_stops "$session"
}
for signal in HUP INT QUIT TERM; do
  trap "request_stop ${signal}" "$signal"
done
# finish STATUS: the script's end; after a stop request, by the signal that asked it.
finish() {
  if [ -n "$stop_signal" ]; then
    trap - "$stop_signal"
    kill -s "$stop_signal" "$$"
  fi
  exit "$1"
}
# setsid starts the session in the process it runs in (a child started in the background never
# leads its process group, so it need not fork): the process waited on is the one that is passed
# the stop requests, and the namespace's shell, which is given the two helpers above.
setsid unshare -n -- bash -c "$(declare -f pass_stops wait_until_ended)"'
  ip link set lo up && ip addr add 127.0.0.2/8 dev lo && ip addr add 127.0.0.3/8 dev lo || exit 1
  phrase_file=$1
  mode=$2
  shift 2
  stop_requests=0
  passed_stops=0
  encoder=
  stop_encoder() {
    stop_requests=$((stop_requests + 1))
    pass_stops "$encoder"
  }
  trap stop_encoder TERM
  if [ -n "$phrase_file" ]; then
    ../build/release/receiver --clip 1280 720 1 --resolution "$RESOLUTION" --audio received --passphrase-file "$phrase_file" --mode "$mode" $RECEIVER_ZARP \
      > received.txt 2>&1 &
  else
    ../build/release/receiver --clip 1280 720 1 --resolution "$RESOLUTION" --audio received $RECEIVER_ZARP > received.txt 2>&1 &
  fi
  receiver=$!
  relay=
  if [ -n "$RELAY_OPTIONS" ]; then
    ../build/release/lossyrelay $RELAY_OPTIONS > relay.txt 2>&1 &
    relay=$!
    for _ in $(seq 50); do grep -q "^LOSSYRELAY ready" relay.txt && break; sleep 0.1; done
  fi
  status=0
  # A stop asked for before the encoder starts leaves it unstarted; one asked for meanwhile is
  # passed on once it runs. The standard input of a program started in the background is
  # /dev/null unless it is named.
  if [ "$stop_requests" = 0 ]; then
    if [ "$ENCODER_CONSOLE" = 1 ]; then "$@" <&0 & else "$@" < /dev/null & fi
    encoder=$!
    pass_stops "$encoder"
    wait_until_ended "$encoder" || status=$?
    encoder=
  fi
  # SIGTERM, not SIGINT: a program this shell started in the background ignores SIGINT until it
  # takes its signals over, so an encoder that ended at once would leave it running for good.
  if [ -n "$relay" ]; then kill "$relay"; wait_until_ended "$relay"; fi
  kill "$receiver"
  wait_until_ended "$receiver"
  exit "$status"' run-encoder "${phrase_file:-}" "$encryption" \
  ../build/release/encoder -xml settings.xml -logfile encoder-log.txt -dip "$decoder" "$transport_option" -ttl "$passes" \
  <&0 > encoder-output.txt 2>&1 &
session=$!
pass_stops "$session"
wait_until_ended "$session" || encoder_status=$?
session=
# The console repeats the log file: what the last chain built stands here, with the log's last lines.
for key in 'Selected Driver:' 'CaptureUpdateResolution: Video:' 'File Source Start' 'Open: initialized'; do
  grep -a -F "$key" encoder-log.txt 2>/dev/null | tail -n 1 || true
done
echo "..."
tail -n 4 encoder-log.txt 2>/dev/null || true
if [ "${encoder_status:-0}" -ne 0 ]; then
  echo "tools/run.sh: the encoder ended with status ${encoder_status}; its console output:" >&2
  tail -n 20 encoder-output.txt >&2
  # A second stop request ends the encoder at once: what the receiver took still counts.
  [ -n "$stop_signal" ] || exit 1
fi
echo "--- receiver ---"
sound=$(ls received.aac received.gsm received.wav received.spx 2>/dev/null | head -n 1 || true)
if [ -n "$sound" ]; then
  echo "received sound: run/$sound (time stamps in run/received.stamps)"
else
  echo "received sound: none arrived"
fi
if [ ${#relay_options[@]} -gt 0 ]; then
  grep '^RELAY ' relay.txt || { cat relay.txt; finish 1; }
fi
grep '^FRAMES ' received.txt || { cat received.txt; finish 1; }
grep '^RECEIVED ' received.txt || { cat received.txt; finish 1; }
finish 0
