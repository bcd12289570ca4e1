// The receiver program (its socket and decoding threads also under ThreadSanitizer) against a
// recorded 1080p50 stream of 200 Mbit/s, sent at its real rate through a loopback socket to a
// receiver held on two processors: it keeps up, decodes every frame, counts everything at its
// end, follows the sender's new stream after a rebuild, and decodes around lost packets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RecordedClipStream.h"
#include "TestClipPattern.h"
#include "TransportPacketBytes.h"
#include "codec/coding/ZemlInit.h"
#include "codec/coding/packets/ZemlPacket.h"
#include "codec/coding/sections/SectionList.h"
#include "common/ChildProcess.h"
#include "common/Eventually.h"
#include "common/PrivateNetwork.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"
#include "common/TempDir.h"
#include "tools/zemlcode/SliceStream.h"

namespace {

constexpr int kStreamPort = 1790;
constexpr int kStreamFps = 50;
constexpr int kStreamMbps = 200;
constexpr uint32_t kRecordedPictures = 3;
constexpr int kFramesPerStream = 15;
constexpr uint8_t kFirstSliceType = 68;  // four slices of 4:2:2

// The clip's first pictures coded at the stream's rate, as the video encoder cuts them: without
// motion search (searchComplexity 0: zero vectors) or with it.
std::vector<RecordedPicture> RecordStream(int searchComplexity) {
  std::vector<uint32_t> clipFrames;
  for (uint32_t n = 0; n < kRecordedPictures; ++n) clipFrames.push_back(n);
  return RecordClipStream(clipFrames, kStreamMbps, kStreamFps, searchComplexity);
}

// Each recording is made the first time a test asks for it: coding 1080p pictures is most of a
// sanitized test process's time, and a process that runs only some of the tests (a filter) need
// not code the stream they do not use.
const std::vector<RecordedPicture>& RecordedStream(int searchComplexity) {
  if (searchComplexity == 0) {
    static const std::vector<RecordedPicture> still = RecordStream(0);
    return still;
  }
  static const std::vector<RecordedPicture> searched = RecordStream(12);
  return searched;
}

// Whether a coded packet is a header packet: one that carries part of the frame's start (its
// quantiser matrix or its side sections, everything before the three AC sections), which the
// decoder needs whole. The first packet always is one.
bool IsHeaderPacket(const std::vector<uint8_t>& packet) {
  if (zeml5::GetPacketIndex(packet.data()) == 0) return true;
  size_t at = zeml5::kPacketHeaderBytes;
  while (packet.size() - at >= size_t(zeml5::kPieceDescriptorBytes)) {
    const uint8_t* d = packet.data() + at;
    const int id = d[zeml5::kPieceIdOffset];
    if (id == 0) break;
    if (id < zeml5::kSectionAcV || id > zeml5::kSectionAcY) return true;
    at += size_t(zeml5::kPieceDescriptorBytes) + size_t(d[zeml5::kPieceBytesOffset] | d[zeml5::kPieceBytesOffset + 1] << 8);
  }
  return false;
}

struct Datagram {
  std::vector<uint8_t> bytes;
  uint32_t stamp;
  bool first;   // the frame's first packet
  bool header;  // a header packet
};

struct StreamFrame {
  uint32_t stamp;
  uint32_t clipFrame;
  std::vector<Datagram> datagrams;
};

// Two streams as the sender gives them across a rebuild: the first with stream id 1, sequence
// numbers from 65500 (they wrap) and stamps from 200000; the second with stream id 0, its
// sequence restarted at 5 and its stamps at 0.
std::vector<StreamFrame> TwoStreams(int searchComplexity = 0) {
  const std::vector<RecordedPicture>& recorded = RecordedStream(searchComplexity);
  std::vector<StreamFrame> frames;
  struct Start {
    uint8_t id;
    uint16_t sequence;
    uint32_t stamp;
  };
  for (const Start& start : {Start{1, 65500, 200000}, Start{0, 5, 0}}) {
    uint16_t sequence = start.sequence;
    for (int f = 0; f < kFramesPerStream; ++f) {
      StreamFrame frame{start.stamp + uint32_t(f * 1000 / kStreamFps), uint32_t(f) % kRecordedPictures, {}};
      const RecordedPicture& picture = recorded[frame.clipFrame];
      for (size_t s = 0; s < picture.size(); ++s) {
        for (const auto& packet : picture[s]) {
          frame.datagrams.push_back({TransportPacketBytes(sequence++, uint8_t(kFirstSliceType + s), frame.stamp,
                                                          packet, start.id),
                                     frame.stamp, zeml5::GetPacketIndex(packet.data()) == 0, IsHeaderPacket(packet)});
        }
      }
      frames.push_back(std::move(frame));
    }
  }
  return frames;
}

// The stream's rate in Mbit/s (2^20 bits, as the encoder's kbit/s are 1024 bits).
double StreamMbps(const std::vector<StreamFrame>& frames) {
  double bytes = 0;
  for (const StreamFrame& frame : frames) {
    for (const Datagram& d : frame.datagrams) bytes += double(d.bytes.size());
  }
  return bytes * 8 / 1048576.0 / (double(frames.size()) / kStreamFps);
}

// The first two processors this test may run on, for taskset.
std::string TwoProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof(allowed), &allowed);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  }
  std::string list;
  for (int c : cpus) {
    if (!list.empty()) list += ',';
    list += std::to_string(c);
  }
  return list;
}

// Sends every frame's datagrams to the receiver at the stream's rate, each frame's spread over
// its frame time; dropped(n) leaves out the n-th datagram.
template <class Dropped>
void SendAtRealRate(const std::vector<StreamFrame>& frames, Dropped dropped) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kStreamPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  size_t total = 0;
  for (const StreamFrame& frame : frames) {
    for (const Datagram& d : frame.datagrams) total += d.bytes.size();
  }
  const double bytesPerSecond = double(total) / (double(frames.size()) / kStreamFps);
  const auto start = std::chrono::steady_clock::now();
  double sent = 0;
  uint64_t n = 0;
  for (const StreamFrame& frame : frames) {
    for (const Datagram& d : frame.datagrams) {
      std::this_thread::sleep_until(start + std::chrono::duration<double>(sent / bytesPerSecond));
      sent += double(d.bytes.size());
      if (dropped(n++)) continue;
      ASSERT_EQ(sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                ssize_t(d.bytes.size()));
    }
  }
  close(fd);
}

struct ReceiverRun {
  ChildResult result;
  ReceivedLine line;
  bool lineRead = false;
  std::map<uint32_t, long long> clipFrames;  // by stamp; -1 when no picture
  std::vector<uint32_t> stamps;              // in decoding order
};

// The receiver given the stream, then SIGINT; with impatient a second SIGINT soon after.
template <class Dropped>
ReceiverRun RunReceiver(const std::vector<StreamFrame>& frames, Dropped dropped, bool impatient = false) {
  TempDir folder;
  const std::string framesFile = folder.File("frames.txt");
  ReceiverRun run;
  const ProgramWords receiver({"/usr/bin/taskset", "-c", TwoProcessors(), ReceiverProgram(), "--port",
                               std::to_string(kStreamPort), "--clip", "1920", "1080", "1", "--frames", framesFile});
  run.result = RunInChildMeanwhile(
      [&] { receiver.Exec(); },
      [&](pid_t child) {
        if (Eventually([] { return UdpPortBound(kStreamPort); })) SendAtRealRate(frames, dropped);
        kill(child, SIGINT);
        if (impatient) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          kill(child, SIGINT);
        }
      });
  run.lineRead = ParseReceivedLine(run.result.output, &run.line);
  std::ifstream in(framesFile);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream words(text);
    uint32_t stamp = 0;
    std::string types;
    long long clipFrame = -1;
    words >> stamp >> types >> clipFrame;
    run.stamps.push_back(stamp);
    run.clipFrames[stamp] = clipFrame;
  }
  return run;
}

class ReceiverSocket : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_PRIVATE_NETWORK(); }
};

TEST_F(ReceiverSocket, KeepsUpWithTheStreamDecodesEveryFrameAndFollowsTheNewStream) {
  const std::vector<StreamFrame> frames = TwoStreams();
  const double mbps = StreamMbps(frames);
  EXPECT_GT(mbps, 0.8 * kStreamMbps);
  EXPECT_LT(mbps, 1.2 * kStreamMbps);
  const ReceiverRun run = RunReceiver(frames, [](uint64_t) { return false; });
  ASSERT_TRUE(run.result.exited && run.result.status == 0) << run.result.output;
  ASSERT_TRUE(run.lineRead) << run.result.output;
  EXPECT_EQ(run.line.frames, frames.size()) << run.result.output;
  EXPECT_EQ(run.line.decoded, frames.size()) << run.result.output;
  EXPECT_EQ(run.line.damaged, 0u) << run.result.output;
  EXPECT_EQ(run.line.lostPackets, 0u) << run.result.output;
  EXPECT_EQ(run.line.noPicture, 0u) << run.result.output;
  EXPECT_EQ(run.line.lostOther, 0u) << run.result.output;
  EXPECT_GE(run.line.psnrMinimum, 30.0) << run.result.output;
  // Every frame of both streams, in the order sent, each showing its clip frame.
  ASSERT_EQ(run.stamps.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(run.stamps[i], frames[i].stamp) << i;
    EXPECT_EQ(run.clipFrames.at(frames[i].stamp), frames[i].clipFrame) << i;
  }
}

TEST_F(ReceiverSocket, ASecondSignalDropsWhatIsLeftUndecodedAndStillCountsIt) {
  const std::vector<StreamFrame> frames = TwoStreams();
  const ReceiverRun run = RunReceiver(frames, [](uint64_t) { return false; }, true);
  ASSERT_TRUE(run.result.exited && run.result.status == 0) << run.result.output;
  ASSERT_TRUE(run.lineRead) << run.result.output;
  EXPECT_NE(run.result.output.find("queued frames left undecoded"), std::string::npos) << run.result.output;
  EXPECT_EQ(run.line.frames, frames.size()) << run.result.output;
  EXPECT_EQ(run.line.lostPackets, 0u) << run.result.output;
  // Every frame decoded has its line in the frame file; the others were dropped undecoded.
  EXPECT_EQ(run.stamps.size(), size_t(run.line.decoded)) << run.result.output;
  EXPECT_LE(run.line.decoded, frames.size()) << run.result.output;
  // The frames dropped undecoded gave no picture.
  EXPECT_EQ(run.line.decoded + run.line.noPicture, run.line.frames) << run.result.output;
}

// One datagram in a hundred left out: a frame that lost only AC packets gives a picture. The
// frames after a lost or damaged one, up to the next whole I frame (each stream's pictures start
// with one), are predicted from pictures unlike the sender's and count as damaged too.
void ExpectDecodedAroundLostPackets(const std::vector<StreamFrame>& frames) {
  auto dropped = [](uint64_t n) { return n % 100 == 37; };  // one datagram in a hundred
  const ReceiverRun run = RunReceiver(frames, dropped);
  ASSERT_TRUE(run.result.exited && run.result.status == 0) << run.result.output;
  ASSERT_TRUE(run.lineRead) << run.result.output;
  ASSERT_EQ(run.stamps.size(), frames.size()) << run.result.output;
  // What the test left out, frame by frame, against what the receiver made of each frame.
  uint64_t n = 0;
  uint64_t lostDatagrams = 0;
  uint32_t acOnly = 0;
  uint32_t damagedPictures = 0;
  uint32_t noPicture = 0;
  bool referencesLost = false;
  for (const StreamFrame& frame : frames) {
    int missing = 0;
    bool firstMissing = false;
    bool headerMissing = false;
    for (const Datagram& d : frame.datagrams) {
      if (!dropped(n++)) continue;
      ++missing;
      firstMissing = firstMissing || d.first;
      headerMissing = headerMissing || d.header;
    }
    lostDatagrams += uint64_t(missing);
    const long long clipFrame = run.clipFrames.at(frame.stamp);
    noPicture += clipFrame == -1 ? 1 : 0;
    if (frame.clipFrame == 0 && missing == 0) referencesLost = false;
    damagedPictures += (missing > 0 || referencesLost) && clipFrame != -1 ? 1 : 0;
    referencesLost = referencesLost || missing > 0;
    if (missing == 0) {
      EXPECT_EQ(clipFrame, frame.clipFrame) << "whole frame " << frame.stamp;
    } else if (firstMissing) {
      EXPECT_EQ(clipFrame, -1) << "frame " << frame.stamp << " without its first packet";
    } else if (!headerMissing) {
      ++acOnly;
      EXPECT_NE(clipFrame, -1) << "frame " << frame.stamp << " with " << missing << " AC packets lost";
    }
  }
  ASSERT_GT(acOnly, 0u);
  EXPECT_EQ(run.line.frames, frames.size()) << run.result.output;
  EXPECT_EQ(run.line.damaged, damagedPictures) << run.result.output;
  EXPECT_EQ(run.line.decoded, frames.size() - noPicture) << run.result.output;
  EXPECT_EQ(run.line.noPicture, noPicture) << run.result.output;
  EXPECT_EQ(run.line.lostPackets, lostDatagrams) << run.result.output;
  EXPECT_EQ(run.line.lostOther, 0u) << run.result.output;
  EXPECT_GT(run.line.damagedPsnrAverage, 0.0) << run.result.output;
}

TEST_F(ReceiverSocket, DecodesAroundLostPacketsAndLosesOnlyFramesWithoutTheirStart) {
  ExpectDecodedAroundLostPackets(TwoStreams());
}

// With searched vectors the motion part fills the first packets and the frame's start spans
// several: a P frame that lost part of it is concealed rather than refused, so that the frames
// after it still decode.
TEST_F(ReceiverSocket, DecodesAroundLostPacketsOfFramesWithSearchedMotion) {
  ExpectDecodedAroundLostPackets(TwoStreams(12));
}

}  // namespace
