/*
 * Turns format records into fixed byte layouts and back. A packer and its unpacker have to agree
 * on every bit position, since the layout is written out in both. The byte helpers fix the byte
 * order, and one bit-field helper cuts values to size both on the way out and on the way in.
 * Unpackers check the length before they store anything in the caller's record.
 */
#include "frames/StreamDescriptors.h"

#include <algorithm>
#include <bit>

#include "framework/VarInt.h"

namespace {

// The casts drop everything above bit 15, so Put32 can pass its whole word for the lower half.
void Put16(uint8_t* out, uint32_t value) {
  out[0] = uint8_t(value);
  out[1] = uint8_t(value >> 8);
}

void Put32(uint8_t* out, uint32_t value) {
  Put16(out, value);
  Put16(out + 2, value >> 16);
}

uint32_t Get16(const uint8_t* in) { return uint32_t(in[0]) | uint32_t(in[1]) << 8; }

uint32_t Get32(const uint8_t* in) { return Get16(in) | Get16(in + 2) << 16; }

// count has to stay below 32, as 1u is shifted by it. Cutting a value on packing keeps an
// oversized one out of the neighbouring fields.
uint32_t Bits(uint32_t word, int first, int count) { return (word >> first) & ((1u << count) - 1); }

}  // namespace

// The 3D mode and the range are split over the two words. Mode 2 puts 0 in bit 25 of word and 1 in
// bits 9 and 10 of last, and the unpacker rebuilds 1 * 2 + 0.
int PackVideoFormatDesc(const VideoFrameFormat& format, uint8_t* out) {
  const uint32_t mode3d = uint32_t(format.mode3d);
  const uint32_t range = uint32_t(format.range);
  const uint32_t colorimetry = uint32_t(format.colorimetry);
  const uint32_t word = Bits(uint32_t(format.rate), 0, 20) | Bits(format.bits - 1, 0, 4) << 20 |
                        uint32_t(format.interlaced != 0) << 24 | Bits(mode3d, 0, 1) << 25 |
                        Bits(uint32_t(format.sampling), 0, 2) << 26 | Bits(uint32_t(format.model), 0, 2) << 28 |
                        Bits(range, 0, 2) << 30;
  const uint32_t last = Bits(colorimetry, 0, 4) | Bits(uint32_t(format.transfer), 0, 4) << 4 |
                        Bits(mode3d, 1, 2) << 9 | Bits(range, 2, 1) << 11 | Bits(colorimetry, 4, 2) << 12;
  // Sizes are stored less one so that 65536 fits: the cast makes it 0, the subtraction wraps to
  // 0xFFFF, and the reader adds one back.
  Put16(out, uint16_t(format.width) - 1u);
  Put16(out + 2, uint16_t(format.height) - 1u);
  Put32(out + 4, word);
  Put16(out + 8, last);
  return kVideoFormatDescSize;
}

int UnpackVideoFormatDesc(const uint8_t* in, size_t size, VideoFrameFormat* format) {
  if (size < size_t(kVideoFormatDescSize)) return 0;
  const uint32_t word = Get32(in + 4);
  const uint32_t last = Get16(in + 8);
  const bool extended = Bits(last, 8, 1) != 0;
  // Only the first ten bytes tell whether twelve are needed, hence a second length check.
  if (extended && size < size_t(kVideoFormatDescExtendedSize)) return 0;

  VideoFrameFormat read;
  read.width = Get16(in) + 1;
  read.height = Get16(in + 2) + 1;
  read.rate = int32_t(Bits(word, 0, 20));
  read.bits = Bits(word, 20, 4) + 1;
  read.interlaced = uint8_t(Bits(word, 24, 1));
  read.mode3d = int32_t(Bits(last, 9, 2) * 2 + Bits(word, 25, 1));
  read.sampling = int32_t(std::min(Bits(word, 26, 2), 2u));
  read.model = int32_t(std::min(Bits(word, 28, 2), 1u));
  const uint32_t range = Bits(last, 11, 1) * 4 + Bits(word, 30, 2);
  read.range = range > 1 ? -1 : int32_t(range);
  read.colorimetry = ClampColorimetry(int(Bits(last, 12, 2) * 16 + Bits(last, 0, 4)));
  const uint32_t transfer = Bits(last, 4, 4);
  read.transfer = transfer > 6 ? -1 : int32_t(transfer);
  *format = read;
  return extended ? kVideoFormatDescExtendedSize : kVideoFormatDescSize;
}

int PackAudioFormatDesc(const AudioFormat& format, uint8_t* out) {
  if (format.rate == 0 || format.channels == 0) return 0;
  const uint32_t mask = SampleRateMask(format.rate);
  // countr_zero(0) is 32, which would land in the codec bits, so a rate without a mask goes as
  // class 0.
  const uint32_t rateClass = mask ? uint32_t(std::countr_zero(mask)) : 0;
  out[0] = uint8_t((format.flag & 1) << 7 | (format.codec & 7) << 4 | rateClass);
  out[1] = uint8_t(format.channels - 1);
  return kAudioFormatDescSize;
}

int UnpackAudioFormatDesc(const uint8_t* in, size_t size, AudioFormat* format) {
  if (size < size_t(kAudioFormatDescSize)) return 0;
  AudioFormat read;
  read.rate = SampleRateFromMask(1u << (in[0] & 15));
  read.codec = uint8_t((in[0] >> 4) & 7);
  read.flag = uint8_t(in[0] >> 7);
  read.bits = 16;
  read.channels = uint8_t((in[1] & 63) + 1);
  *format = read;
  return kAudioFormatDescSize;
}

int PackTaggedVarint(const TaggedVarint& record, uint8_t* out) {
  out[0] = record.code;
  return 1 + VarintEncode(out + 1, record.value);
}

int UnpackTaggedVarint(TaggedVarint* record, const uint8_t* in, size_t size) {
  if (size < 1) return 0;
  uint64_t value = 0;
  // The value is decoded into a local, and a length of 0 leaves the record as it was.
  const int length = VarintDecode(in + 1, in + size, &value);
  if (length == 0) return 0;
  record->code = in[0];
  record->value = value;
  return 1 + length;
}

int PackPlainDesc8(const PlainDesc8& descriptor, uint8_t* out) {
  Put16(out, descriptor.word16);
  out[2] = descriptor.byte0;
  out[3] = descriptor.byte1;
  Put32(out + 4, descriptor.word32);
  return kPlainDesc8Size;
}

int UnpackPlainDesc8(PlainDesc8* descriptor, const uint8_t* in, size_t size) {
  if (size < size_t(kPlainDesc8Size)) return 0;
  descriptor->word16 = uint16_t(Get16(in));
  descriptor->byte0 = in[2];
  descriptor->byte1 = in[3];
  descriptor->word32 = Get32(in + 4);
  return kPlainDesc8Size;
}
