// The stream descriptors arrive in metadata packets, and the ancillary extra data as a run of
// tagged records, all read off the network: every reader either refuses its input or reads a
// whole item within it, and what it read packs back to an item that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frames/AncPacket.h"
#include "frames/StreamDescriptors.h"
#include "frames/Timecode.h"
#include "fuzz/FuzzCheck.h"

namespace {

void ReadVideoDescriptor(const uint8_t* data, size_t size) {
  VideoFrameFormat format;
  const int length = UnpackVideoFormatDesc(data, size, &format);
  Check(length == 0 || length == kVideoFormatDescSize || length == kVideoFormatDescExtendedSize);
  Check(size_t(length) <= size);
  if (length == 0) return;
  uint8_t again[kVideoFormatDescSize];
  PackVideoFormatDesc(format, again);
  VideoFrameFormat reread;
  Check(UnpackVideoFormatDesc(again, sizeof again, &reread) == kVideoFormatDescSize);
  Check(VideoFormatEquals(format, reread));
}

void ReadAudioDescriptor(const uint8_t* data, size_t size) {
  AudioFormat format;
  const int length = UnpackAudioFormatDesc(data, size, &format);
  Check(length == 0 || (length == kAudioFormatDescSize && size >= 2));
  if (length == 0 || format.rate == 0) return;
  uint8_t again[kAudioFormatDescSize];
  Check(PackAudioFormatDesc(format, again) == kAudioFormatDescSize);
  Check(again[0] == data[0] && again[1] == (data[1] & 63));
}

void ReadAncPacket(const uint8_t* data, size_t size) {
  AncPacket packet;
  const int length = AncPacketDeserialize(&packet, data, size);
  Check(size_t(length) <= size);
  if (length == 0) return;
  uint8_t again[kAncPacketMaxWireSize];
  const int written = AncPacketSerialize(packet, again);
  Check(written == AncPacketWireSize(packet) && written <= length);
  AncPacket reread;
  Check(AncPacketDeserialize(&reread, again, size_t(written)) == written);
  const size_t payload = (packet.flags & kAncModeMask) ? packet.count : 2 * size_t(packet.count);
  Check(reread.line == packet.line && reread.did == packet.did && reread.sdid == packet.sdid &&
        reread.count == packet.count && reread.flags == packet.flags &&
        std::memcmp(reread.data, packet.data, payload) == 0);
}

void ReadTimecode(const uint8_t* data, size_t size) {
  Timecode tc;
  const int length = TimecodeUnpack(&tc, data, size);
  Check(length == 0 || ((length == 4 || length == 8) && size_t(length) <= size));
  if (length == 0) return;
  uint8_t again[kTimecodePackedMaxSize];
  Check(TimecodePack(tc, again) == length);
  Check(std::memcmp(again, data, size_t(length)) == 0 || (data[0] & 0xC0) || (data[3] & 0xC0));
}

// The extra-data stream: a tagged length before each record's body, a timecode (code 1 or
// 17) or an ancillary packet (code 0 or 16).
void ReadTaggedRecords(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    TaggedVarint header;
    const int length = UnpackTaggedVarint(&header, data + offset, size - offset);
    if (length == 0) return;
    Check(size_t(length) <= size - offset);
    offset += size_t(length);
    if (header.value > size - offset) return;
    const size_t body = size_t(header.value);
    if ((header.code & 15) == 1) {
      ReadTimecode(data + offset, body);
    } else {
      ReadAncPacket(data + offset, body);
    }
    offset += body;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadVideoDescriptor(data, size);
  ReadAudioDescriptor(data, size);
  PlainDesc8 plain;
  Check(UnpackPlainDesc8(&plain, data, size) == (size >= 8 ? 8 : 0));
  ReadAncPacket(data, size);
  ReadTimecode(data, size);
  ReadTaggedRecords(data, size);
  return 0;
}
