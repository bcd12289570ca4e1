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
# just above the RECEIVED line.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
  echo "tools/run.sh: the encoder runs only inside a private network namespace (unshare -n, as root);" \
       "refused here, nothing was started." >&2
  exit 1
fi
tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENCODER_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target encoder testclip receiver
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
set_key UseMPUDP 0
set_key Multiplex 2
set_key EnableReboot 0
case "${ENCODER_REFRESH:-0}" in
  0|1) set_key codecRecycleIntraBlock "${ENCODER_REFRESH:-0}" ;;
  *) echo "tools/run.sh: ENCODER_REFRESH must be 0 or 1" >&2; exit 1 ;;
esac

# The sound of an earlier run is not taken for this one's.
rm -f received.aac received.gsm received.wav received.spx received.stamps

echo "--- encoder output ---"
unshare -n -- sh -c '
  ip link set lo up && ip addr add 127.0.0.2/8 dev lo && ip addr add 127.0.0.3/8 dev lo || exit 1
  ../build/release/receiver --clip 1280 720 1 --audio received > received.txt 2>&1 &
  receiver=$!
  "$@"
  status=$?
  kill -INT "$receiver"
  wait "$receiver"
  exit "$status"' run-encoder \
  ../build/release/encoder -xml settings.xml -logfile encoder-log.txt -dip 127.0.0.1 -upd -ttl "${ENCODER_PASSES:-80}"
echo "--- run/encoder-log.txt ---"
cat encoder-log.txt
echo "--- receiver ---"
sound=$(ls received.aac received.gsm received.wav received.spx 2>/dev/null | head -n 1 || true)
if [ -n "$sound" ]; then
  echo "received sound: run/$sound (time stamps in run/received.stamps)"
else
  echo "received sound: none arrived"
fi
grep '^FRAMES ' received.txt || { cat received.txt; exit 1; }
grep '^RECEIVED ' received.txt || { cat received.txt; exit 1; }
