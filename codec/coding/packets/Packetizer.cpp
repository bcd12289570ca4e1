#include "codec/coding/packets/Packetizer.h"

#include <algorithm>
#include <cstring>

#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/LittleEndian.h"
#include "codec/coding/sections/SectionList.h"
#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/sections/SectionWriter.h"
#include "framework/Logger.h"

namespace zeml5 {

namespace {

constexpr const char* kTag = "DSTR";
// Frame bytes beyond this are never a frame the walk can carry.
constexpr int32_t kLargestTail = 509999;
constexpr int kMaxListEntries = 16;

// The packets being filled: the current one, its used bytes, and what every header repeats.
class PacketChain {
 public:
  PacketChain(int packetSize, const uint8_t* record, uint8_t* const* packets, int32_t* lengths, int tag)
      : packetSize_(packetSize), packets_(packets), lengths_(lengths), tag_(uint8_t(tag)) {
    std::memcpy(word_, record + kFrameLengthBytes + 1, 2);
    length_ = GetFrameRecordLength(record);
  }

  int Room() const { return packetSize_ - used_; }
  int Index() const { return index_; }
  int Count() const { return index_ + 1; }
  uint32_t FrameLength() const { return length_; }

  // Starts packet 0, or the next one after closing the current one at its used bytes; false
  // when that would be a 256th packet.
  bool Open(int32_t recordOffset) {
    if (index_ >= 0) Close();
    if (index_ + 1 >= kMaxPackets) return false;
    ++index_;
    uint8_t* packet = packets_[index_];
    std::memset(packet, 0, kPacketHeaderBytes);
    std::memcpy(packet + kPacketWordOffset, word_, 2);
    PutLe32(packet + kPacketLengthOffset, length_);
    PutLe16(packet + kPacketRecordOffset, uint32_t(recordOffset));
    used_ = kPacketHeaderBytes;
    return true;
  }

  void Close() { lengths_[index_] = used_; }

  void Put(const uint8_t* bytes, int count) {
    std::memcpy(packets_[index_] + used_, bytes, size_t(count));
    used_ += count;
  }

  void PutDescriptor(int32_t dataSize, uint32_t lengthField, int piece, int id, uint8_t flags) {
    uint8_t* d = packets_[index_] + used_;
    PutLe32(d + kPieceSizeOffset, uint32_t(dataSize));
    PutLe32(d + kPieceLengthFieldOffset, 2 * lengthField);
    PutLe16(d + kPieceBytesOffset, uint32_t(piece));
    d[kPieceIdOffset] = uint8_t(id);
    d[kPieceFlagsOffset] = flags;
    used_ += kPieceDescriptorBytes;
  }

  // The last packet ends with one zero byte counted in its length and a zero id where the
  // next descriptor would be (the room left always holds a descriptor).
  void Terminate() {
    uint8_t* next = packets_[index_] + used_;
    next[0] = 0;
    next[kPieceIdOffset] = 0;
    lengths_[index_] = used_ + 1;
  }

  // Count, index and tag into every header; returns the count.
  int Finish() {
    for (int i = 0; i <= index_; ++i) {
      packets_[i][kPacketTagOffset] = tag_;
      packets_[i][kPacketCountOffset] = uint8_t(index_ + 1);
      packets_[i][kPacketIndexOffset] = uint8_t(i);
    }
    return index_ + 1;
  }

 private:
  int packetSize_;
  uint8_t* const* packets_;
  int32_t* lengths_;
  uint8_t tag_;
  uint8_t word_[2];
  uint32_t length_ = 0;
  int index_ = -1;
  int used_ = 0;
};

struct WalkState {
  const SectionList* list;
  int type;
  const int32_t* sectionSizes;
  int32_t readSizes[kMaxListEntries] = {};
};

void LogIntegrityReport(const WalkState& walk, uint32_t frameLength, int32_t tail, int entry) {
  LogPrint(LOG_ERROR, LogTimer(), kTag, " ");
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Packet integrity crash: Size %i Sect %i of %i ", tail, entry, walk.list->count);
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Packet Size= %d Type #%d", int(frameLength), walk.type);
  for (int k = 0; k < walk.list->count; ++k) {
    const int32_t described = walk.sectionSizes != nullptr ? walk.sectionSizes[walk.list->ids[k]] : 0;
    LogPrint(LOG_ERROR, LogTimer(), kTag, "#%2i %s : Descr %i B : Read %i B", k, walk.list->names[k], described,
             walk.readSizes[k]);
  }
  LogPrint(LOG_ERROR, LogTimer(), kTag, " ");
}

void LogTooManyPackets(const PacketChain& chain, int32_t tail, int entry, const SectionList& list) {
  LogPrint(LOG_ERROR, LogTimer(), kTag, "packetizer overflow npackets=%d(MAX=%d) OrgSize=%d CurSize=%d Sect=%d - %s",
           kMaxPackets + 1, kMaxPackets, int(chain.FrameLength()), tail, entry, list.names[entry]);
}

// The payload size of the section whose length word is at section; -1 when it cannot be told.
int32_t SectionDataSize(const uint8_t* section, int32_t bytesLeft, int id, const int32_t* sectionSizes) {
  const uint32_t word = ReadLengthWord(section);
  if (word & kStoredSectionBit) return LengthWordBytes(word);
  if (sectionSizes != nullptr) return sectionSizes[id];
  return GetSectionSize(section, bytesLeft) - kLengthWordBytes;
}

}  // namespace

int PacketizeFrame(int packetSize, const uint8_t* record, uint8_t* const* packets, int32_t* packetLengths,
                   const int32_t* sectionSizes, int tag) {
  int type = 0;
  const int sectionsAt = ParseFrameHeader(record, &type, nullptr, nullptr, nullptr);
  if (sectionsAt == 0) return 0;
  if (packetSize < kMinPacketSize) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "packetizer: packet size %d below %d", packetSize, kMinPacketSize);
    return 0;
  }
  const int size = std::min(packetSize, kMaxPacketBytes);
  PacketChain chain(size, record, packets, packetLengths, tag);
  const int32_t recordSize = int32_t(chain.FrameLength()) + kFrameLengthBytes;
  int32_t off = kFrameLengthBytes + kFrameHeaderBytes;
  int32_t tail = recordSize - off;
  chain.Open(off);

  // A frame that fits travels as the record holds it.
  if (tail <= chain.Room()) {
    chain.Put(record + off, tail);
    chain.Close();
    return chain.Finish();
  }

  WalkState walk{&SectionListOf(type), type, sectionSizes};
  walk.readSizes[0] = kFrameHeaderBytes;
  if (type == kFrameS || tail > kLargestTail) {
    LogIntegrityReport(walk, chain.FrameLength(), tail, 1);
    return 0;
  }
  // Pieces carry sections only: an explicit size behind the header word would be lost.
  if (sectionsAt != off) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "packetizer: explicit picture size in a frame of %d bytes", recordSize);
    return 0;
  }

  const SectionList& list = *walk.list;
  int entry = 1;
  bool listEnded = false;
  for (; tail > 0; ++entry) {
    if (listEnded || entry >= list.count) {
      LogIntegrityReport(walk, chain.FrameLength(), tail, entry);
      return 0;
    }
    const int id = list.ids[entry];
    const uint8_t* section = record + off;
    const int32_t dataSize = tail >= kLengthWordBytes ? SectionDataSize(section, tail, id, sectionSizes) : -1;
    if (dataSize < 0 || int64_t(dataSize) + 2 >= tail) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "packetizer overflow npackets=%d FullSize=%d Tail=%d Section #%d %s size=%d (sz=%d)",
               chain.Index(), int(chain.FrameLength()), tail, entry, list.names[entry], dataSize,
               tail >= kLengthWordBytes ? LengthWordBytes(ReadLengthWord(section)) : 0);
      return 0;
    }
    const uint32_t word = ReadLengthWord(section);
    const uint32_t lengthField = word & kSectionLengthMask;
    const uint8_t coded = (word & kStoredSectionBit) ? 0 : kPieceByteCoded;
    off += kLengthWordBytes;
    tail -= kLengthWordBytes + dataSize;
    walk.readSizes[entry] = dataSize;
    // No residual follows a quantiser matrix that codes no scan position.
    listEnded = id == kSectionQmatrix && dataSize > 0 && record[off] == 0;

    int piece = dataSize;
    if (dataSize + kPieceDescriptorBytes > chain.Room()) {
      // Split: the first piece fills this packet, middle pieces fill whole packets.
      piece = chain.Room() - kPieceDescriptorBytes;
      uint8_t flags = kPieceFirst | coded;
      int32_t left = dataSize;
      for (;;) {
        chain.PutDescriptor(dataSize, lengthField, piece, id, flags);
        chain.Put(record + off, piece);
        off += piece;
        left -= piece;
        if (left == 0) break;
        if (!chain.Open(off)) {
          LogTooManyPackets(chain, tail, entry, list);
          return -1;
        }
        piece = std::min(left, size - kPacketHeaderBytes - kPieceDescriptorBytes);
        flags = (piece == left ? kPieceLast : 0) | coded;
      }
    } else {
      chain.PutDescriptor(dataSize, lengthField, piece, id, kPieceFirst | kPieceLast | coded);
      chain.Put(record + off, piece);
      off += piece;
    }
    // A packet without room for another descriptor is closed.
    if (chain.Room() < kPieceDescriptorBytes && !chain.Open(off)) {
      LogTooManyPackets(chain, tail, entry, list);
      return -1;
    }
  }
  if (entry < list.count && !listEnded) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Bad compressed data stream!!!");
    return 0;
  }
  chain.Terminate();
  return chain.Finish();
}

int PacketizeSliceFrame(CSlice* slice, int packetSize, int tag) {
  slice->packetCount = PacketizeFrame(packetSize, slice->frameBuffer, slice->packets, slice->packetLengths,
                                      slice->sectionSizes, tag);
  return slice->packetCount;
}

}  // namespace zeml5
