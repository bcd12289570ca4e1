// receiver: the stream's far end for tests and the run script. Its "Receiver" thread reads
// transport packets on a UDP port, puts them back in sequence order, rebuilding lost ones from
// error-correction packets (PacketReorder.h), keeps the first copy of each sequence number,
// counts the gaps and groups the video packets into frames by time stamp (following a new stream after the
// sender's rebuild or restart; re-sends late by thousands of numbers are late packets of the
// stream, FarPacketHold.h); a bounded queue hands the frames to its "ReceiverDecode" thread, which
// decodes the slices with the codec's decoder (side by side on a task pool with a worker per
// processor it may use), around lost packets where a slice has them; a
// picture's clip frame number selects the source frame its luma PSNR is measured against. On
// SIGINT or SIGTERM it stops reading, decodes what is still queued (a second signal drops what is
// left undecoded: those frames count in frames, not in decoded), completes its files, then prints
// two lines, the decoded slice frames by type and the stream's figures, and ends:
//   FRAMES I=%u P=%u R=%u S=%u
//   RECEIVED frames=%u decoded=%u damaged=%u lost_packets=%u psnr_y_avg=%.2f psnr_y_min=%.2f
//     damaged_psnr_y_avg=%.2f restored=%u fec_failed=%u open_failed=%u extra=%u no_picture=%u
//     lost_other=%u
// (frames: received (any of their slices), the stream's last frame only when every packet of it
// came; decoded: of those, pictures decoded, damaged ones included; damaged: pictures decoded
// around lost packets (or around packets that came but do not rebuild their slice whole), or
// predicted from pictures that a lost or damaged frame left unlike the sender's until an I frame
// or a whole refresh sweep; lost_packets: video and sound packets lost,
// neither received nor rebuilt (ReceivedStream::LostVideoPackets, LostSoundPackets); psnr_y_avg
// and psnr_y_min over the undamaged pictures, damaged_psnr_y_avg over the damaged ones; restored:
// packets rebuilt from repair packets; fec_failed: groups whose losses their repair packets could
// not rebuild; open_failed: sealed packets that did not open; extra: the tagged records of
// timecodes and ancillary data that the extra-data packets carried; no_picture: received frames
// that gave no picture (frames = decoded + no_picture); lost_other: the other sequence numbers
// neither received nor rebuilt: stuffing, metadata and extra-data packets, sound packets that
// state no duration, and repair packets of groups that could not be rebuilt (those of groups
// whose data packets all came or were rebuilt are left out)).
//
//   receiver [--address A] [--port N] [--clip WIDTH HEIGHT SAMPLING] [--full-range] [--rgb | --bt601]
//            [--resolution N] [--frames FILE] [--audio PREFIX] [--passphrase-file FILE | --key-file FILE]
//            [--mode N]
// Defaults: 127.0.0.1, 1770, the run script's clip (1280 720 1). With --frames every received
// frame adds a line "<stamp> <type>,<type>,... <clip frame> <width>x<height>" (its slices' packet
// types, the clip frame number drawn in its decoded picture and the picture's coded size, or -1
// and 0x0 when it gave no picture) to the file, for tests. With --full-range the pictures carry the clip at full range (a full-range RGB source
// keeps its range): their luma is measured against the clip's spread from 16..235 over 0..255.
// The pictures of an RGB source (pictures of the clip turned into R'G'B' by the BT.709 matrix)
// come as the encoder codes them: back to YCbCr by the announced matrix, BT.709 (no option, the
// clip's own luma), or BT.601 (--bt601: measured against the BT.601 luma of that R'G'B'), or as
// R'G'B' planes, G first (--rgb: the first plane measured against G'); each at narrow range, or
// full with --full-range.
// --resolution names the encoder's resolution mode ("resolution", 0 to 7, default 3): the
// pictures of a scaled mode are measured over the share of the clip the mode keeps, against the
// clip's plane scaled by the encoder's own capture conversion, and their frame number is read
// where the scaled picture shows it.
// --hold-ms sets how long a gap in the sequence is waited for (default: the buffer time the
// stream's metadata packet announces, or the time its decoder buffer size takes at its bitrate
// when that is longer (an interleaved stream's), whenever that packet comes; until it comes, or when it is
// lost, --hold-until-meta-ms, default 1000).
// With --audio the sound is written to PREFIX.aac, .gsm, .wav or .spx, each packet's stamp, type
// and size to PREFIX.stamps.
// Sealed packets are opened with the keys derived from the pass phrase on the first line of
// --passphrase-file, or with the key written as 32 hex digits (AES-128) or 64 (the other modes)
// on the first line of --key-file; the secret is read from a file so that it never stands on a
// command line, and it is printed nowhere. The stream's metadata names the mode; --mode (1 to 4,
// default 1) is the mode until it does.
// With --zarp the port takes the Zarp transport's data and echo datagrams: each is acknowledged
// to its sender at once, and a data datagram's transport packet goes on once (ZarpDecoder.h).
// With --meta FILE each metadata packet whose bandwidth negotiation records (0xA0 to 0xA3) differ
// from the line written last adds a line "A0=%d A1=%d A2=%d A3=%d" (-1 for a record the packet
// lacks) to the file, written out at once, for tests.
// With --probe the stream is a probe source's (tools/probesource): no frames are decoded; each
// probe payload's first arrival is timed against its send time, and at the end the one line
//   DELIVERY packets=%u on_time=%u late=%u lost=%u p50_ms=%u p99_ms=%u
// is printed (on time: arrival minus send time within --budget-ms, default 3000, plus
// --base-delay-ms, the relay's fixed delay, default 0; lost: numbers below the highest one that
// arrived that never came). Each payload is timed when its first copy arrives (through the send
// layer: as a transport packet, after the Zarp decoder with --zarp; one rebuilt from repair
// packets when the packet reordering hands it on); with --raw the datagrams are bare probe
// payloads.
// With --bwserver it also answers the bandwidth measurement on the address's port 2060, as a
// decoder does (BwServer.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BwServer.h"
#include "DecodePool.h"
#include "FrameQueue.h"
#include "MetadataRecords.h"
#include "PacketReorder.h"
#include "ProbeDelivery.h"
#include "ReceivedAudio.h"
#include "ReceivedStream.h"
#include "ReceiverDecoder.h"
#include "ZarpDecoder.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "tools/common/ToolUsage.h"

namespace {

constexpr int kReceiveBufferBytes = 16 << 20;
constexpr int kPacketMax = 65536;
// Datagrams taken by one receive call.
constexpr int kBatch = 64;
// Frames waiting for the decoder: a few seconds of a 200 Mbit/s stream.
constexpr size_t kQueueBytes = size_t(256) << 20;

struct Options {
  std::string address = "127.0.0.1";
  int port = 1770;
  ClipShape clip;
  bool fullRange = false;
  ClipCoding coding = ClipCoding::kYcc;
  std::string framesFile;
  std::string metaFile;
  std::string audioPrefix;
  std::string passphraseFile;
  std::string keyFile;
  int mode = 1;
  int resolution = kFullSizeResolution;  // the encoder's "resolution" mode
  uint32_t holdMs = 0;
  uint32_t holdUntilMetaMs = PacketReorder::kDefaultHoldMs;
  bool zarp = false;
  bool bandwidthServer = false;
  bool probe = false;
  bool raw = false;
  uint32_t budgetMs = 3000;
  uint32_t baseDelayMs = 0;
};

struct Receiver {
  int socket = -1;
  std::atomic<bool> stop{false};
  FrameQueue queue{kQueueBytes};
  // The socket thread's own until it is joined; main's afterwards.
  ReceivedAudio audio;
  ReceivedStream stream{[this](ReceivedFrame&& frame) { queue.Push(std::move(frame)); }};
  std::unique_ptr<PacketReorder> reorder;  // the socket thread's, ahead of the stream
  std::unique_ptr<ZarpDecoder> zarp;        // the socket thread's, with --zarp
  std::unique_ptr<ProbeDelivery> probe;     // the socket thread's, with --probe
  uint64_t arrivalNs = 0;                   // the socket thread's: when the current batch came
  // The decoding thread's own until it is joined; main's afterwards.
  ReceiverDecoder decoder;
  FILE* framesFile = nullptr;
  // The socket thread's until it is joined.
  FILE* metaFile = nullptr;
  MetadataBandwidthRecords lastBandwidthRecords;
  bool bandwidthRecordsWritten = false;

  // clipFrame -1 (and size 0x0) when the frame gave no picture.
  static void WriteFrameLine(FILE* file, const ReceivedFrame& frame, int64_t clipFrame, uint32_t width,
                             uint32_t height) {
    fprintf(file, "%u", frame.stamp);
    const char* separator = " ";
    for (const auto& slice : frame.slices) {
      fprintf(file, "%s%u", separator, unsigned(slice.first));
      separator = ",";
    }
    fprintf(file, " %lld %ux%u\n", static_cast<long long>(clipFrame), width, height);
  }

  void OnMetadata(const uint8_t* body, size_t size) {
    MetadataBandwidthRecords records;
    if (!ReadMetadataBandwidthRecords(body, size, &records)) return;
    if (bandwidthRecordsWritten && records == lastBandwidthRecords) return;
    lastBandwidthRecords = records;
    bandwidthRecordsWritten = true;
    fprintf(metaFile, "A0=%d A1=%d A2=%d A3=%d\n", records.running, records.maxDelayMs, records.minBitrateKbps,
            records.secondsLeft);
    fflush(metaFile);
  }
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--address" && i + 1 < argc) {
      options->address = argv[++i];
    } else if (word == "--port" && i + 1 < argc) {
      options->port = atoi(argv[++i]);
    } else if (word == "--frames" && i + 1 < argc) {
      options->framesFile = argv[++i];
    } else if (word == "--meta" && i + 1 < argc) {
      options->metaFile = argv[++i];
    } else if (word == "--bwserver") {
      options->bandwidthServer = true;
    } else if (word == "--probe") {
      options->probe = true;
    } else if (word == "--raw") {
      options->raw = true;
    } else if (word == "--budget-ms" && i + 1 < argc) {
      options->budgetMs = uint32_t(atoi(argv[++i]));
    } else if (word == "--base-delay-ms" && i + 1 < argc) {
      options->baseDelayMs = uint32_t(atoi(argv[++i]));
    } else if (word == "--zarp") {
      options->zarp = true;
    } else if (word == "--hold-ms" && i + 1 < argc) {
      options->holdMs = uint32_t(atoi(argv[++i]));
    } else if (word == "--hold-until-meta-ms" && i + 1 < argc) {
      options->holdUntilMetaMs = uint32_t(atoi(argv[++i]));
    } else if (word == "--audio" && i + 1 < argc) {
      options->audioPrefix = argv[++i];
    } else if (word == "--passphrase-file" && i + 1 < argc) {
      options->passphraseFile = argv[++i];
    } else if (word == "--key-file" && i + 1 < argc) {
      options->keyFile = argv[++i];
    } else if (word == "--mode" && i + 1 < argc) {
      options->mode = atoi(argv[++i]);
    } else if (word == "--resolution" && i + 1 < argc) {
      options->resolution = atoi(argv[++i]);
    } else if (word == "--full-range") {
      options->fullRange = true;
    } else if ((word == "--rgb" || word == "--bt601") && options->coding == ClipCoding::kYcc) {
      options->coding = word == "--rgb" ? ClipCoding::kRgb : ClipCoding::kYcc601;
    } else if (word == "--clip" && i + 3 < argc) {
      options->clip.width = uint32_t(atoi(argv[++i]));
      options->clip.height = uint32_t(atoi(argv[++i]));
      options->clip.sampling = uint32_t(atoi(argv[++i]));
    } else {
      return false;
    }
  }
  return options->port > 0 && options->port < 65536 && options->clip.width > 0 && options->clip.height > 0 &&
         options->clip.sampling <= 1 && (options->passphraseFile.empty() || options->keyFile.empty()) &&
         options->mode >= 1 && options->mode <= 4 && options->resolution >= 0 &&
         options->resolution <= kLastResolution && (!options->raw || (options->probe && !options->zarp));
}

// Keys the stream's opener from the file named by the options, if any: its first line, without
// the line end. False, with a line that names the file but not its text, when that fails.
bool SetKeyFromFile(const Options& options, SealedPacketOpener* opener) {
  const bool phrase = !options.passphraseFile.empty();
  const std::string& path = phrase ? options.passphraseFile : options.keyFile;
  if (path.empty()) return true;
  FILE* file = fopen(path.c_str(), "re");
  if (!file) {
    fprintf(stderr, "receiver: cannot read %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  static char line[4096];
  const bool read = fgets(line, sizeof(line), file) != nullptr;
  fclose(file);
  line[read ? strcspn(line, "\r\n") : 0] = 0;
  bool keyed = read;
  if (phrase && keyed) {
    opener->SetPassphrase(line);
  } else if (keyed) {
    keyed = opener->SetHexKey(line);
  }
  explicit_bzero(line, sizeof(line));
  if (!keyed) {
    fprintf(stderr, "receiver: %s holds no %s on its first line\n", path.c_str(),
            phrase ? "pass phrase" : "key of 32 or 64 hex digits");
  }
  return keyed;
}

int OpenSocket(const Options& options) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int bytes = kReceiveBufferBytes;
  // Above the system's limit only with privilege; the ordinary request is the fallback.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
  }
  timeval poll{0, 100000};  // the thread looks at its stop flag every 100 ms
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof(poll));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(uint16_t(options.port));
  if (inet_pton(AF_INET, options.address.c_str(), &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Takes up to kBatch datagrams into the stream: with MSG_WAITFORONE it waits (up to the
// socket's time-out) for the first, with MSG_DONTWAIT not at all. The count taken, or <= 0.
int ReceiveBatch(Receiver* receiver, int flags) {
  static uint8_t buffers[kBatch][kPacketMax];
  iovec vectors[kBatch];
  mmsghdr messages[kBatch];
  sockaddr_in senders[kBatch];
  for (int i = 0; i < kBatch; ++i) {
    vectors[i] = {buffers[i], sizeof(buffers[i])};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &senders[i];
    messages[i].msg_hdr.msg_namelen = sizeof(senders[i]);
  }
  const int got = recvmmsg(receiver->socket, messages, kBatch, flags, nullptr);
  const uint32_t now = timeGetTime();
  receiver->arrivalNs = ProbeClockNs();
  for (int i = 0; i < got; ++i) {
    if (receiver->probe && !receiver->reorder) {
      receiver->probe->OnPayload(buffers[i], messages[i].msg_len, receiver->arrivalNs);
      continue;
    }
    if (!receiver->zarp) {
      if (receiver->probe) receiver->probe->OnTransportPacket(buffers[i], messages[i].msg_len, receiver->arrivalNs);
      receiver->reorder->OnPacket(buffers[i], messages[i].msg_len, now);
      continue;
    }
    const ZarpDecoder::Result result = receiver->zarp->OnDatagram(buffers[i], messages[i].msg_len);
    if (result.ackLength > 0 && messages[i].msg_hdr.msg_namelen == sizeof(sockaddr_in)) {
      sendto(receiver->socket, result.ack, result.ackLength, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&senders[i]),
             sizeof(senders[i]));
    }
    if (result.packet && receiver->probe) {
      receiver->probe->OnTransportPacket(result.packet, result.packetLength, receiver->arrivalNs);
    }
    if (result.packet) receiver->reorder->OnPacket(result.packet, result.packetLength, now);
  }
  if (receiver->reorder) receiver->reorder->Poll(now);
  return got;
}

DWORD ReceiveThread(LPVOID parameter) {
  auto* receiver = static_cast<Receiver*>(parameter);
  // A time-out or an interruption returns to look at the stop flag.
  while (!receiver->stop.load()) ReceiveBatch(receiver, MSG_WAITFORONE);
  // What arrived before the stop is still taken.
  while (ReceiveBatch(receiver, MSG_DONTWAIT) > 0) {
  }
  receiver->arrivalNs = ProbeClockNs();
  if (receiver->reorder) receiver->reorder->Flush();
  return 0;
}

DWORD DecodeThread(LPVOID parameter) {
  auto* receiver = static_cast<Receiver*>(parameter);
  ReceivedFrame frame;
  while (receiver->queue.Pop(&frame)) {
    const DecodeResult result = receiver->decoder.Decode(frame);
    if (receiver->framesFile) {
      const bool lost = result == DecodeResult::kLost;
      const ReceiverDecoder& decoder = receiver->decoder;
      Receiver::WriteFrameLine(receiver->framesFile, frame, lost ? -1 : int64_t(decoder.LastClipFrame()),
                               lost ? 0 : decoder.LastPictureWidth(), lost ? 0 : decoder.LastPictureHeight());
    }
  }
  return 0;
}

constexpr const char* kUsage =
    "usage: receiver [OPTION]...\n"
    "Receives the encoder's stream until SIGINT or SIGTERM, decodes it and prints its figures.\n"
    "  --address A              address to receive on (default 127.0.0.1)\n"
    "  --port N                 UDP port to receive on, 1 to 65535 (default 1770)\n"
    "  --clip W H S             the test clip the pictures are measured against: width, height and\n"
    "                           sampling 0 (4:2:0) or 1 (4:2:2) (default 1280 720 1)\n"
    "  --resolution N           the encoder's resolution mode, 0 to 7 (default 3, full size): the\n"
    "                           pictures are measured against the clip scaled by the encoder's own\n"
    "                           conversion for that mode\n"
    "  --full-range             the pictures carry the clip at full range\n"
    "  --rgb                    the stream carries the clip's R'G'B' planes, G' first (RGB sources\n"
    "                           coded without a matrix): the first plane is measured against G'\n"
    "  --bt601                  the stream carries the clip's R'G'B' through the BT.601 matrix (RGB\n"
    "                           sources in a 4:4:4 stream); not with --rgb\n"
    "  --frames FILE            a line per received frame: stamp, slice packet types, clip frame number,\n"
    "                           coded size\n"
    "  --meta FILE              a line per change of the metadata's bandwidth negotiation records\n"
    "  --probe                  time a probe source's payloads instead of decoding; prints DELIVERY\n"
    "  --raw                    with --probe (not --zarp): the datagrams are bare probe payloads\n"
    "  --budget-ms MS           with --probe: the delivery time that counts as on time (default 3000)\n"
    "  --base-delay-ms MS       with --probe: a relay's fixed delay added to the budget (default 0)\n"
    "  --zarp                   the stream comes over Zarp: each datagram is acknowledged\n"
    "  --audio PREFIX           the sound to PREFIX.aac, .gsm, .wav or .spx, packets to PREFIX.stamps\n"
    "  --hold-ms MS             how long a gap in the sequence is waited for (default: the buffer time\n"
    "                           the stream's metadata announces, or its decoder buffer at its bitrate\n"
    "                           when longer)\n"
    "  --hold-until-meta-ms MS  without --hold-ms: how long a gap is waited for until a metadata packet\n"
    "                           announces the buffer time, and throughout when it is lost (default 1000;\n"
    "                           with --probe the delivery comparison gives its budget)\n"
    "  --passphrase-file FILE   opens sealed packets with the pass phrase on the file's first line\n"
    "  --key-file FILE          opens sealed packets with the hex key on the file's first line\n"
    "                           (32 or 64 digits; not with --passphrase-file)\n"
    "  --mode N                 the encryption mode, 1 to 4, until the metadata names it (default 1)\n"
    "  --bwserver               also answers the bandwidth measurement on port 2060\n";

}  // namespace

int main(int argc, char** argv) {
  if (ToolAsksForUsage(argc, argv)) return ToolPrintUsage(kUsage);
  Options options;
  if (!ParseOptions(argc, argv, &options)) return ToolUsageError(kUsage);
  // The signals are taken by sigwait below, never by a handler on the receiving thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  static Receiver receiver;  // both of its threads are joined before main returns
  if (!SetKeyFromFile(options, &receiver.stream.Opener())) return 1;
  receiver.stream.Opener().SetMode(options.mode);
  receiver.decoder.SetClip(options.clip);
  receiver.decoder.SetClipCoding(options.coding, options.fullRange);
  receiver.decoder.SetResolution(CodedResolution(options.resolution, options.clip));
  if (options.probe) receiver.probe = std::make_unique<ProbeDelivery>(options.budgetMs, options.baseDelayMs);
  if (options.probe && !options.raw) {
    receiver.reorder = std::make_unique<PacketReorder>(
        [](const uint8_t* packet, size_t size) { receiver.probe->OnTransportPacket(packet, size, receiver.arrivalNs); },
        options.holdMs, options.holdUntilMetaMs);
  } else if (!options.probe) {
    receiver.reorder = std::make_unique<PacketReorder>(
        [](const uint8_t* packet, size_t size) { receiver.stream.OnPacket(packet, size); }, options.holdMs,
        options.holdUntilMetaMs);
    receiver.reorder->SetRepairLostSink([](uint16_t sequence) { receiver.stream.OnRepairLost(sequence); });
    receiver.reorder->SetNewStreamSink([] { receiver.stream.OnNewStream(); });
  }
  if (options.zarp) receiver.zarp = std::make_unique<ZarpDecoder>();
  if (!options.framesFile.empty()) {
    receiver.framesFile = fopen(options.framesFile.c_str(), "we");
    if (!receiver.framesFile) {
      fprintf(stderr, "receiver: cannot write %s: %s\n", options.framesFile.c_str(), strerror(errno));
      return 1;
    }
    // A line per frame as it is decoded: what reads the file meanwhile sees how far decoding got.
    setvbuf(receiver.framesFile, nullptr, _IOLBF, 0);
  }
  if (!options.metaFile.empty()) {
    receiver.metaFile = fopen(options.metaFile.c_str(), "we");
    if (!receiver.metaFile) {
      fprintf(stderr, "receiver: cannot write %s: %s\n", options.metaFile.c_str(), strerror(errno));
      return 1;
    }
    receiver.stream.SetMetadataSink([](const uint8_t* body, size_t size) { receiver.OnMetadata(body, size); });
  }
  if (!options.audioPrefix.empty()) {
    receiver.audio.Open(options.audioPrefix);
    receiver.stream.SetAudioSink([](uint8_t type, uint32_t stamp, const uint8_t* payload, size_t size) {
      receiver.audio.OnPacket(type, stamp, payload, size);
    });
  }
  receiver.socket = OpenSocket(options);
  if (receiver.socket < 0) {
    fprintf(stderr, "receiver: cannot receive on %s:%d: %s\n", options.address.c_str(), options.port, strerror(errno));
    return 1;
  }
  BwServerOptions bandwidthOptions;
  bandwidthOptions.address = options.address;
  BwServer bandwidthServer(bandwidthOptions);
  if (options.bandwidthServer && !bandwidthServer.Start()) return 1;
  // A picture's slices are decoded side by side on the task pool.
  const bool pool = StartDecodePool();
  HANDLE decoding = CreateThreadD(nullptr, 0, DecodeThread, &receiver, 0, nullptr, "ReceiverDecode");
  HANDLE receiving = decoding ? CreateThreadD(nullptr, 0, ReceiveThread, &receiver, 0, nullptr, "Receiver") : nullptr;
  if (!receiving) {
    fprintf(stderr, "receiver: cannot start its threads\n");
    _exit(1);  // a thread that did start still uses the receiver
  }
  int caught = 0;
  sigwait(&signals, &caught);
  receiver.stop.store(true);
  WaitForSingleObject(receiving, INFINITE);
  CloseHandle(receiving);
  close(receiver.socket);
  bandwidthServer.Stop();
  // The frame being collected goes to the queue when it is whole; the decoder takes every queued
  // frame before it ends.
  receiver.stream.FlushAtEnd();
  receiver.queue.Close();
  const timespec poll{0, 100000000};
  while (WaitForSingleObject(decoding, 0) == WAIT_TIMEOUT) {
    if (sigtimedwait(&signals, nullptr, &poll) > 0) {
      fprintf(stderr, "receiver: %llu queued frames left undecoded\n",
              static_cast<unsigned long long>(receiver.queue.Discard()));
    }
  }
  CloseHandle(decoding);
  if (pool) StopDecodePool();

  // The files are whole before the line that tells a reader they are done.
  if (receiver.framesFile) fclose(receiver.framesFile);
  if (receiver.metaFile) fclose(receiver.metaFile);
  receiver.audio.Close();
  if (receiver.probe) {
    printf("%s\n", receiver.probe->Line().c_str());
    fflush(stdout);
    return 0;
  }
  const DecodeFigures& whole = receiver.decoder.Figures();
  const DecodeFigures& damaged = receiver.decoder.DamagedFigures();
  printf("FRAMES I=%u P=%u R=%u S=%u\n", whole.sliceFrames[0], whole.sliceFrames[1], whole.sliceFrames[2],
         whole.sliceFrames[3]);
  const PacketReorder& reorder = *receiver.reorder;
  // Sequence numbers neither received nor rebuilt, less the repair packets of whole groups; the
  // video and sound packets among them are placed by the frames that lacked them and the sound's
  // stamps.
  const uint64_t lost =
      std::max(receiver.stream.LostPackets(), reorder.UnneededRepairsLost()) - reorder.UnneededRepairsLost();
  const uint64_t lostMedia =
      std::min(lost, receiver.stream.LostVideoPackets() + receiver.stream.LostSoundPackets());
  const uint64_t noPicture =
      receiver.decoder.FramesWithoutPicture() + receiver.queue.Discarded() + receiver.queue.Refused();
  printf("RECEIVED frames=%u decoded=%u damaged=%u lost_packets=%u psnr_y_avg=%.2f psnr_y_min=%.2f "
         "damaged_psnr_y_avg=%.2f restored=%u fec_failed=%u open_failed=%u extra=%u no_picture=%u lost_other=%u\n",
         receiver.stream.Frames(), whole.decoded + damaged.decoded, damaged.decoded, unsigned(lostMedia),
         whole.AveragePsnr(), whole.MinimumPsnr(), damaged.AveragePsnr(), unsigned(reorder.Restored()),
         unsigned(reorder.FecFailed()), unsigned(receiver.stream.OpenFailed()), receiver.stream.ExtraRecords(),
         unsigned(noPicture), unsigned(lost - lostMedia));
  fflush(stdout);
  return 0;
}
