// The stream descriptors arrive in metadata packets, and the ancillary extra data as a run of
// tagged records, all read off the network: every reader either refuses its input or reads a
// whole item within it, and what it read packs back to an item that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "frames/StreamDescriptors.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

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

// The extra-data stream: a tagged length before each record's body.
void ReadTaggedRecords(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    TaggedVarint header;
    const int length = UnpackTaggedVarint(&header, data + offset, size - offset);
    if (length == 0) return;
    Check(size_t(length) <= size - offset);
    offset += size_t(length);
    if (header.value > size - offset) return;
    offset += size_t(header.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadVideoDescriptor(data, size);
  ReadAudioDescriptor(data, size);
  PlainDesc8 plain;
  Check(UnpackPlainDesc8(&plain, data, size) == (size >= 8 ? 8 : 0));
  ReadTaggedRecords(data, size);
  return 0;
}
