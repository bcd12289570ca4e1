// The receiving side of the stream as a decoder sees it: transport packets in, the first copy of
// each sequence number kept, gaps counted, and the video packets grouped into frames (all slices
// with one time stamp) and handed on when a later frame begins. A new stream (the sender opened
// again after a rebuild: a new stream id, or a sequence number too far ahead of the last one to be
// a reordering; or, told by the reorder stage, a new sender process with the same id) is followed
// from its first packet with its own sequence base and time stamps. A number far behind is a late
// packet of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "SealedPackets.h"
#include "SoundGaps.h"

// The packet type of the stream's extra data: tagged records (code, length, body) of timecodes
// and ancillary packets.
constexpr uint8_t kExtraDataPacket = 36;
// Whole tagged records at the start of an extra-data payload, up to the first one that is cut
// short.
uint32_t CountExtraRecords(const uint8_t* payload, size_t size);

// Whether a packet type carries video slice packets: 1, 2, 4 or 8 slices of 4:2:0, 4:2:2 or 4:4:4.
bool IsVideoPacketType(uint8_t type);

// The picture layout a slice packet type names: the type of slice 0, the slice count and the
// coded sampling; count 0 for a type that is not a video slice type.
struct SliceTypeLayout {
  int base = 0;
  int slices = 0;
  int sampling = 0;
};
SliceTypeLayout LayoutOfSliceType(uint8_t type);

struct ReceivedFrame {
  uint32_t stamp = 0;
  // The packets of each slice by packet type (the slice index is type - the smallest type).
  std::map<uint8_t, std::vector<std::vector<uint8_t>>> slices;
  // A whole frame may have been lost just before this one: since the frame handed on before it
  // at least as many sequence numbers went missing as this frame has slices, and its stamp came
  // at least one and a half of the stream's frame steps after that frame's. (A frame the sender
  // skipped while as many other packets were lost looks the same.)
  bool afterLostFrame = false;
};

class ReceivedStream {
 public:
  using FrameSink = std::function<void(ReceivedFrame&& frame)>;
  using AudioSink = std::function<void(uint8_t type, uint32_t stamp, const uint8_t* payload, size_t size)>;
  explicit ReceivedStream(FrameSink sink);
  using MetadataSink = std::function<void(const uint8_t* body, size_t size)>;
  // Where sound packets go (first copies, in arrival order); none by default.
  void SetAudioSink(AudioSink sink) { audioSink_ = std::move(sink); }
  // Where the bodies of metadata packets go (first copies newer than the last one handed on: over
  // two paths an older packet can come after a newer one, and the newest says how the stream is
  // now); none by default.
  void SetMetadataSink(MetadataSink sink) { metadataSink_ = std::move(sink); }

  // One transport packet (8-byte header and payload); anything shorter is counted and dropped.
  void OnPacket(const uint8_t* data, size_t size);
  // The packets from now on are a new stream, though of the same id (the reorder stage told a new
  // sender process from late re-sends, FarPacketHold.h).
  void OnNewStream();
  // A sequence number that held a repair packet, lost: it goes missing without video, so it does
  // not count towards a frame lost whole, nor a frame cut by the sender.
  void OnRepairLost(uint16_t sequence);
  // Hands on the frame being collected.
  void Flush();
  // At the end of the stream: hands on the frame being collected only when every slice of its
  // layout arrived and no more of its packets are missing than sequence numbers went missing
  // from its lowest one on; a frame cut off by the end (the encoder stopped inside it, so that
  // its last packets were never sent) is not counted. Packets lost on the way leave it damaged.
  void FlushAtEnd();

  uint64_t Packets() const { return packets_; }  // first copies
  uint64_t Duplicates() const { return duplicates_; }
  uint64_t LostPackets() const;  // sequence numbers never seen, over every stream
  // Video packets that the frames handed on lacked: per slice the count its packets' headers
  // name less the distinct ones that came; a slice of which nothing came, and each slice of a
  // frame lost whole before one (afterLostFrame), as one packet, the least it had.
  uint64_t LostVideoPackets() const { return lostVideo_; }
  // Sound packets missing between those that came, by their stamps (SoundGaps.h). Lost metadata,
  // stuffing and repair packets carry nothing that would place them.
  uint64_t LostSoundPackets() const { return soundGaps_.Lost(); }
  uint64_t Malformed() const { return malformed_; }
  // Video packets of a frame already handed on, and packets of a stream already left.
  uint64_t LatePackets() const { return late_; }
  uint32_t Frames() const { return frames_; }
  uint32_t ExtraRecords() const { return extraRecords_; }  // in first copies of extra-data packets
  uint32_t Streams() const { return streams_; }  // streams followed
  // Opens sealed packets before they are grouped; it holds the keys and counts what did not open.
  SealedPacketOpener& Opener() { return opener_; }
  uint64_t OpenFailed() const { return opener_.OpenFailed(); }

 private:
  bool FirstCopy(uint16_t sequence);
  // Whether a packet of stream id with this sequence number belongs to the stream left last, or
  // begins a new stream.
  bool OfLeftStream(uint8_t id, uint16_t sequence) const;
  bool StartsNewStream(uint8_t id, uint16_t sequence) const;
  void FollowNewStream();
  // Whether a metadata packet is newer than the last one handed on; it becomes that one.
  bool NewestMetadata(uint16_t sequence);
  // Hands on the frame being collected when every slice of its layout arrived and the sender did
  // not stop inside it; else drops it.
  void FlushWhole();
  // Whether the frame being collected misses packets that were never sent: more than the
  // sequence numbers missing since its first packet, or a slice without a readable header.
  bool CutBySender() const;
  int64_t Unwrapped(uint16_t sequence) const;  // near the highest sequence number
  // First copies seen of the unwrapped sequence numbers [first, end), within the reorder window.
  int64_t SeenIn(int64_t first, int64_t end) const;
  // Whether the frame being collected may follow a frame lost whole (ReceivedFrame).
  bool AfterLostFrame() const;
  // The frame being collected is handed on: its stamp and last packet are the next one's marks.
  void RememberHandedFrame();
  // The video packets the frame being collected lacks (LostVideoPackets).
  uint64_t LackingVideoPackets() const;

  FrameSink sink_;
  AudioSink audioSink_;
  MetadataSink metadataSink_;
  SealedPacketOpener opener_;
  bool started_ = false;
  uint8_t streamId_ = 0;
  bool leftStream_ = false;  // a stream was left: its id and highest sequence number follow
  uint8_t leftStreamId_ = 0;
  uint16_t leftHighest_ = 0;
  uint32_t streams_ = 0;
  uint64_t lostBefore_ = 0;      // lost in the streams already left
  uint64_t streamPackets_ = 0;   // first copies of the current stream
  int64_t lowest_ = 0;  // unwrapped sequence numbers
  int64_t highest_ = 0;
  std::set<int64_t> seen_;  // within the reorder window below the highest
  uint64_t packets_ = 0;
  uint64_t duplicates_ = 0;
  uint64_t malformed_ = 0;
  uint64_t late_ = 0;
  uint32_t frames_ = 0;
  uint64_t lostVideo_ = 0;
  SoundGaps soundGaps_;
  uint32_t extraRecords_ = 0;
  bool metadataHanded_ = false;  // in the current stream; then its unwrapped sequence number
  int64_t handedMetadata_ = 0;
  bool collecting_ = false;
  ReceivedFrame current_;
  int64_t frameLowest_ = 0;  // the lowest unwrapped sequence number of the frame being collected
  int64_t frameHighest_ = 0;  // and its highest
  // The current stream's last frame handed on: its highest sequence number and its stamp; and
  // the smallest step between the stamps of two frames handed on in turn (0: none yet).
  bool frameHanded_ = false;
  int64_t handedHighest_ = 0;
  uint32_t handedStamp_ = 0;
  uint32_t frameStep_ = 0;
};

// Luma PSNR in dB at 8 bits of a decoded 12-bit plane (16-bit words, stride in words) against an
// 8-bit reference (stride in bytes): 12-bit samples leave by a rounding right shift of 4 with
// clamping. Identical planes give 99.
double LumaPsnr8(const uint16_t* decoded, size_t decodedStride, const uint8_t* reference, size_t referenceStride,
                 uint32_t width, uint32_t height);
