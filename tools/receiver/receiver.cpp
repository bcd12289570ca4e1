// receiver: the stream's far end for tests and the run script. Reads transport packets on a UDP
// port on its own thread, keeps the first copy of each sequence number, counts the gaps, groups
// the video packets into frames by time stamp and decodes each slice with the codec's decoder;
// a picture's clip frame number selects the source frame its luma PSNR is measured against. On
// SIGINT or SIGTERM it completes its files, then prints two lines, the decoded slice frames by
// type and the stream's figures, and ends:
//   FRAMES I=%u P=%u R=%u S=%u
//   RECEIVED frames=%u decoded=%u lost_packets=%u psnr_y_avg=%.2f psnr_y_min=%.2f
//
//   receiver [--address A] [--port N] [--clip WIDTH HEIGHT SAMPLING] [--frames FILE] [--audio PREFIX]
// Defaults: 127.0.0.1, 1770, the run script's clip (1280 720 1). With --frames every received
// frame adds a line "<stamp> <type>,<type>,... <clip frame>" (its slices' packet types, and the
// clip frame number drawn in its decoded picture or -1 when it gave no whole picture) to the
// file, for tests.
// With --audio the sound is written to PREFIX.aac, .gsm, .wav or .spx, each packet's stamp, type
// and size to PREFIX.stamps.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ReceivedAudio.h"
#include "ReceivedStream.h"
#include "ReceiverDecoder.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"

namespace {

constexpr int kReceiveBufferBytes = 16 << 20;
constexpr int kPacketMax = 65536;

struct Options {
  std::string address = "127.0.0.1";
  int port = 1770;
  ClipShape clip;
  std::string framesFile;
  std::string audioPrefix;
};

struct Receiver {
  int socket = -1;
  std::atomic<bool> stop{false};
  std::mutex mutex;  // the stream and the decoder: the receiving thread and main at the end
  ReceiverDecoder decoder;
  FILE* framesFile = nullptr;
  ReceivedAudio audio;
  ReceivedStream stream{[this](ReceivedFrame&& frame) {
    const bool decoded = decoder.Decode(frame);
    if (framesFile) WriteFrameLine(framesFile, frame, decoded ? int64_t(decoder.LastClipFrame()) : -1);
  }};

  static void WriteFrameLine(FILE* file, const ReceivedFrame& frame, int64_t clipFrame) {
    fprintf(file, "%u", frame.stamp);
    const char* separator = " ";
    for (const auto& slice : frame.slices) {
      fprintf(file, "%s%u", separator, unsigned(slice.first));
      separator = ",";
    }
    fprintf(file, " %lld\n", static_cast<long long>(clipFrame));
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
    } else if (word == "--audio" && i + 1 < argc) {
      options->audioPrefix = argv[++i];
    } else if (word == "--clip" && i + 3 < argc) {
      options->clip.width = uint32_t(atoi(argv[++i]));
      options->clip.height = uint32_t(atoi(argv[++i]));
      options->clip.sampling = uint32_t(atoi(argv[++i]));
    } else {
      return false;
    }
  }
  return options->port > 0 && options->port < 65536 && options->clip.width > 0 && options->clip.height > 0 &&
         options->clip.sampling <= 1;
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

DWORD ReceiveThread(LPVOID parameter) {
  auto* receiver = static_cast<Receiver*>(parameter);
  static uint8_t packet[kPacketMax];
  while (!receiver->stop.load()) {
    const ssize_t got = recv(receiver->socket, packet, sizeof(packet), 0);
    if (got < 0) continue;  // time-out or interruption: look at the stop flag
    std::lock_guard<std::mutex> held(receiver->mutex);
    receiver->stream.OnPacket(packet, size_t(got));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    fprintf(stderr, "usage: receiver [--address A] [--port N] [--clip WIDTH HEIGHT SAMPLING(0|1)] [--frames FILE] [--audio PREFIX]\n");
    return 2;
  }
  // The signals are taken by sigwait below, never by a handler on the receiving thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  static Receiver receiver;  // the receiving thread is joined before main returns
  receiver.decoder.SetClip(options.clip);
  if (!options.framesFile.empty()) {
    receiver.framesFile = fopen(options.framesFile.c_str(), "we");
    if (!receiver.framesFile) {
      fprintf(stderr, "receiver: cannot write %s: %s\n", options.framesFile.c_str(), strerror(errno));
      return 1;
    }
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
  HANDLE thread = CreateThreadD(nullptr, 0, ReceiveThread, &receiver, 0, nullptr, "Receiver");
  int caught = 0;
  sigwait(&signals, &caught);
  receiver.stop.store(true);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  close(receiver.socket);

  std::lock_guard<std::mutex> held(receiver.mutex);
  receiver.stream.FlushAtEnd();
  // The files are whole before the line that tells a reader they are done.
  if (receiver.framesFile) fclose(receiver.framesFile);
  receiver.audio.Close();
  const DecodeFigures figures = receiver.decoder.Figures();
  printf("FRAMES I=%u P=%u R=%u S=%u\n", figures.sliceFrames[0], figures.sliceFrames[1], figures.sliceFrames[2],
         figures.sliceFrames[3]);
  printf("RECEIVED frames=%u decoded=%u lost_packets=%u psnr_y_avg=%.2f psnr_y_min=%.2f\n", receiver.stream.Frames(),
         figures.decoded, unsigned(receiver.stream.LostPackets()), figures.AveragePsnr(), figures.MinimumPsnr());
  fflush(stdout);
  return 0;
}
