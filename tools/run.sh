#!/usr/bin/env bash
# Installs what is needed, builds the encoder and runs it on its default configuration inside a
# private network namespace of its own: lo with 127.0.0.2 and 127.0.0.3 as the encoder's two
# interfaces, decoders on 127.0.0.1, plain UDP; nothing it sends leaves the namespace. Needs root
# (unshare -n); refuses to run the encoder otherwise. Its settings file and log file live in ./run
# (never the appliance's folder) and the machine restart is disarmed. ENCODER_PASSES sets the
# number of 100 ms passes (default 30; 0 runs until Ctrl+C).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
  echo "tools/run.sh: the encoder runs only inside a private network namespace (unshare -n, as root);" \
       "refused here, nothing was started." >&2
  exit 1
fi
tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DENCODER_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target encoder
mkdir -p run
cd run
if [ ! -s settings.xml ]; then
  printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<root>\r\n<KV_HD_ENCODER DecoderIP="127.0.0.1" DecoderIP2="127.0.0.1" UseMPUDP="0" EnableReboot="0" LOG="0" />\r\n</root>\r\n' > settings.xml
fi
echo "--- encoder output ---"
unshare -n -- sh -c '
  ip link set lo up && ip addr add 127.0.0.2/8 dev lo && ip addr add 127.0.0.3/8 dev lo || exit 1
  exec "$@"' run-encoder \
  ../build/release/encoder -xml settings.xml -logfile encoder-log.txt -dip 127.0.0.1 -upd -ttl "${ENCODER_PASSES:-30}"
echo "--- run/encoder-log.txt ---"
cat encoder-log.txt
