/*
 * Gathers a packet from single bits of the picture, checks it and turns it into the Dolby record.
 * DolbyTunnelPeekLength reads only the header; its result is the length for DolbyTunnelExtract,
 * which starts again from the top line and keeps the packet only with a good CRC.
 * DolbyProcessMetadata and DolbyTunnelDump take their fields through DolbyTunnelRead, whose fixed
 * offsets need 146 bytes, so both turn shorter packets away first. Version 3 has these fields two
 * bytes earlier than the others, and each offset after the length has to allow for that.
 */
#include "capture/metadata/DolbyTunnel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "capture/CaptureFrameSet.h"
#include "capture/metadata/ColourManagement.h"
#include "capture/metadata/DolbyCrc.h"
#include "capture/metadata/DolbyFrameLines.h"
#include "capture/metadata/DolbyInfo.h"
#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "DLBY";
// Covers the fixed fields of every version: the last of them, the clip value, ends at byte 106, or
// at 108 with the shift.
constexpr uint32_t kMinimumDecodedBytes = 146;
constexpr int kTrimBytes = 40;
constexpr int kCrcOffset = 4;
constexpr int kLengthOffset = 8;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
float LeFloat(const uint8_t* p) {
  const uint32_t bits = Le32(p);
  float value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

// The version in the low 8 bits is masked off, so any version passes here; DolbyTunnelCrcValid
// narrows it to 2, 3 and 4.
bool HasMagic(const uint8_t* header) { return (Le32(header) & 0xFFFFFF00u) == kDolbyMagic; }

// Versions whose length field is 16 bits wide; the others have 32 bits.
bool ShortLength(int version) { return version == 0 || version == 2 || version == 3; }
// Fields after the length move by 2 bytes in every version but 3.
int Shift(int version) { return version == 3 ? 0 : 2; }

// The tunnel bit stream of a picture, line after line from the top.
class TunnelBits {
 public:
  explicit TunnelBits(const CVideoFrame& frame)
      : frame_(frame), lines_(DolbyFrameLines(frame)), twelveBit_(frame.format.bits > 10) {
    const uint64_t row = frame.rowBytes;
    // The whole bytes one line gives, at one bit per component. A 12-bit row of 5760 bytes holds
    // 3840 components and gives 480 bytes; a 10-bit row of 7680 bytes holds 1920 words of three
    // and gives 720. Dividing by 4 first drops a partial word at the row's end.
    lineBytes_ = (twelveBit_ ? row * 2 / 3 : row / 4 * 3) / 8;
  }

  // The next n bytes; false when the lines run out first.
  bool Read(uint8_t* out, uint64_t n) {
    if (lineBytes_ == 0) return n == 0;
    while (n > 0) {
      if (line_ >= lines_) return false;
      // A line counts as used even when only part of it was needed, so a second Read would begin
      // on a new line. Peek and extract therefore each make their own TunnelBits and read once.
      const uint8_t* row = frame_.LumaLine(line_++);
      const uint64_t take = std::min(n, lineBytes_);
      for (uint64_t i = 0; i < take; ++i) out[i] = ByteAt(row, i);
      out += take;
      n -= take;
    }
    return true;
  }

 private:
  uint8_t ByteAt(const uint8_t* row, uint64_t index) const {
    uint8_t value = 0;
    for (uint64_t k = index * 8; k < index * 8 + 8; ++k) value = uint8_t(value << 1 | BitAt(row, k));
    return value;
  }
  unsigned BitAt(const uint8_t* row, uint64_t k) const {
    if (twelveBit_) {
      // Two components share three bytes: k = 5 takes the group at byte 6 and, being odd, the high
      // half of byte 7 with byte 8 above it.
      const uint8_t* pair = row + k / 2 * 3;
      const unsigned component = (k & 1) ? (pair[1] >> 4 | pair[2] << 4) : (pair[0] | (pair[1] & 0x0F) << 8);
      return component >> 2 & 1;
    }
    // The quotient picks the word and the remainder the shift: k = 4 is bit 12 of the second word.
    static constexpr int kShifts[3] = {22, 12, 2};
    return Le32(row + k / 3 * 4) >> kShifts[k % 3] & 1;
  }

  const CVideoFrame& frame_;
  uint64_t lines_;
  bool twelveBit_;
  uint64_t lineBytes_ = 0;
  uint64_t line_ = 0;
};

const char* Choice(const char* const* texts, int count, int value) {
  return value >= 0 && value < count ? texts[value] : nullptr;
}

void DumpChoice(FILE* out, const char* label, const char* const* texts, int count, int value) {
  const char* text = Choice(texts, count, value);
  if (text) {
    fprintf(out, "%s%s\n", label, text);
  } else {
    fprintf(out, "%s%d\n", label, value);
  }
}

// The peak luminance in nits of a trim's target display.
int TargetNits(FILE* out, int id) {
  switch (id) {
    case 1: return 100;
    case 27: case 28: return 600;
    case 37: case 38: return 2000;
    case 48: case 49: return 1000;
    default:
      fprintf(out, "ERROR: Uknown target ID %d\n", id);
      return 1000;
  }
}

void DumpTrim(FILE* out, const uint8_t* trim, int index, int count) {
  fprintf(out, "======== TRIM: %d/%d =======\n", index + 1, count);
  // TargetNits runs before this line is printed, so its message for an unknown ID comes out above
  // it, and the line then shows 1000.
  fprintf(out, "    Target ID: %i\n", TargetNits(out, Le16(trim)));
  fprintf(out, "        Level: %d\n", trim[2]);
  fprintf(out, "      Version: %d\n", trim[3]);
  static constexpr const char* kLabels[6] = {"         Lift", "         Gain", "        Gamma",
                                             "  Chroma Wght", "    Sat. Gain", "    Td Weight"};
  for (int i = 0; i < 6; ++i) fprintf(out, "%s: %1.1f\n", kLabels[i], double(LeFloat(trim + 16 + 4 * i)));
}

}  // namespace

int32_t DolbyScaledPq(float value) {
  const double scaled = double(value) * 4095.0;
  // Not-a-number has to be caught first: it fails both comparisons below and would reach the cast,
  // which is undefined for it. For an ordinary value, 0.5 gives 2047.5 and so 2047.
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483647.0) return INT32_MAX;
  if (scaled <= -2147483648.0) return INT32_MIN;
  return int32_t(scaled);
}

int64_t DolbyTunnelCrcEnd(int version, int64_t length) {
  // The fixed part and every whole trim; the floor rounds towards minus infinity.
  const auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  switch (version) {
    case 2: return 100 + kTrimBytes * floorDiv(length - 100, kTrimBytes);
    // Length 230 holds two whole trims after 146, so the end is 226 and the last 4 bytes stay
    // uncovered. Length 140 shows why the division has to floor: -6 / 40 becomes -1 and the end
    // 106, where truncation would give 0 and an end of 146, past the packet.
    case 3: return 146 + kTrimBytes * floorDiv(length - 146, kTrimBytes);
    case 4: return 148 + kTrimBytes * floorDiv(length - 146, kTrimBytes);
    default: return -1;
  }
}

bool DolbyTunnelCrcValid(const uint8_t* packet, uint32_t size) {
  if (size < kLengthOffset || packet[0] < 2 || packet[0] > 4) return false;
  // For version 4 the end can lie past the length, as 148 does for length 146; such a packet is
  // refused before any byte is summed.
  const int64_t end = DolbyTunnelCrcEnd(packet[0], size);
  if (end > int64_t(size)) return false;  // never a byte that was not read
  // Bytes 4 to 7 hold the CRC itself and stay out of the sum, which covers bytes 0 to 3 and then
  // continues at 8.
  uint32_t crc = DolbyCrc32(0, packet, kCrcOffset);
  if (end > kLengthOffset) crc = DolbyCrc32(crc, packet + kLengthOffset, size_t(end - kLengthOffset));
  return crc == Le32(packet + kCrcOffset);
}

uint32_t DolbyTunnelPeekLength(const CVideoFrame& frame) {
  if (frame.format.bits <= 9) return 0;
  uint8_t header[kDolbyTunnelHeaderBytes];
  TunnelBits bits(frame);
  if (!bits.Read(header, sizeof(header)) || !HasMagic(header)) return 0;
  const int version = header[0];
  if (ShortLength(version)) {
    const uint32_t length = Le16(header + kLengthOffset);
    return length < 10 ? 0 : length;
  }
  const uint32_t length = Le32(header + kLengthOffset);
  return length < 12 ? 0 : length;
}

uint32_t DolbyTunnelExtract(const CVideoFrame& frame, uint32_t length, CRawData* raw) {
  // Has to come before the allocation: the length may be a 32-bit value from the picture, and this
  // holds the buffer to the room in raw.
  if (length == 0 || raw->Free() < length) return 0;
  std::vector<uint8_t> packet(length);
  TunnelBits bits(frame);
  if (!bits.Read(packet.data(), length)) return 0;
  if (!DolbyTunnelCrcValid(packet.data(), length)) {
    raw->Reset();
    return 0;
  }
  return raw->Put(packet.data(), length) ? length : 0;
}

DolbyTunnelFields DolbyTunnelRead(const uint8_t* packet, uint32_t size) {
  DolbyTunnelFields fields{};
  fields.version = packet[0];
  const int shift = Shift(fields.version);
  fields.crc = Le32(packet + kCrcOffset);
  fields.length = ShortLength(fields.version) ? Le16(packet + kLengthOffset) : Le32(packet + kLengthOffset);
  memcpy(fields.address, packet + 10 + shift, 4);
  fields.port = Le16(packet + 14 + shift);
  fields.trimOffset = 106 + shift;
  // Signed arithmetic, so a length below the trim offset ends as 0 after the clamp and not as a
  // huge count. The smaller count wins: version 3 with length 226 but only 186 bytes held gives
  // min(3, 2) = 2.
  const int64_t announced = (int64_t(fields.length) - fields.trimOffset) / kTrimBytes;
  const int64_t held = (int64_t(size) - fields.trimOffset) / kTrimBytes;
  int64_t trims = std::clamp<int64_t>(std::min(announced, held), 0, INT32_MAX);
  if (trims != 0 && Le16(packet + fields.trimOffset) == 0) --trims;
  fields.trims = int(trims);
  return fields;
}

void DolbyProcessMetadata(const uint8_t* packet, uint32_t size) {
  // A short packet leaves the record untouched, whereas version 0 below clears the version of the
  // last one.
  if (!packet || size < kMinimumDecodedBytes) return;
  DolbyInfo decoded{};
  decoded.version = packet[0];
  if (decoded.version == 0) {
    DolbyInfoClearVersion();
    return;
  }
  const bool print = DolbyPrintEnabled();
  const DolbyTunnelFields fields = DolbyTunnelRead(packet, size);
  const int shift = Shift(fields.version);
  decoded.size = int32_t(size);
  decoded.trims = fields.trims;
  if (print) {
    printf(" Dolby size packet OF:%d RC:%u %lld\n", fields.version == 3 ? 146 : 148, fields.length,
           (long long)(int64_t(fields.length) - fields.trimOffset));
  }
  decoded.pqLow = DolbyScaledPq(LeFloat(packet + 94 + shift));
  decoded.pqThird = DolbyScaledPq(LeFloat(packet + 98 + shift));
  decoded.pqHigh = DolbyScaledPq(LeFloat(packet + 102 + shift));
  // The host has its own setter, so a packet that names none leaves the earlier host in the record
  // beside the new values.
  DolbyInfoSetDecoded(decoded);

  if (fields.version > 2) {
    if (print) LogPrint(LOG_INFO, LogTimer(), kTag, "Dolby v.3 port=%d", fields.port);
    const uint32_t address = Le32(fields.address);
    if (fields.port != 0 && address != 0) {
      char host[16];
      char port[16];
      snprintf(host, sizeof(host), "%u.%u.%u.%u", fields.address[0], fields.address[1], fields.address[2],
               fields.address[3]);
      snprintf(port, sizeof(port), "%u", fields.port);
      DolbyInfoSetHost(host, port);
      if (print) LogPrint(LOG_INFO, LogTimer(), kTag, "Sending probe to Dolby Color Grading IP: %s Port: %s", host, port);
      DolbySendProbe(host, port);
    }
  }
  if (print) {
    DolbyTunnelDump(stdout, packet, size);
    fflush(stdout);
  }
}

void DolbyTunnelDump(FILE* out, const uint8_t* packet, uint32_t size) {
  if (!packet || size < kMinimumDecodedBytes) return;
  const DolbyTunnelFields fields = DolbyTunnelRead(packet, size);
  const uint8_t* p = packet + Shift(fields.version);  // the offsets of version 3 below
  fprintf(out, "Magic: 0x%x csum: 0x%x emb.size: %u  packet.size: %u \n", 0xd01b4c04u, fields.crc, fields.length,
          size);
  static constexpr const char* kSpaces[] = {"0 - RGB", "1 - YCbCr using 709 equation", "2 - YCbCr using 2020 equation",
                                            "3 - XYZ"};
  static constexpr const char* kEncodings[] = {"0-PQ (ST.2084)", "1-Rec. 709", "2-Rec. 2020",
                                               "3-DCI (digital cinema gamma 2.6)"};
  static constexpr const char* kRanges[] = {
      "0-Full / Data / Computer Range inserted to SDI as in RP 2077 with values clamped",
      "1-SDI Full data scaled to valid code value range as described in ST.2084 or similar",
      "2-Legal / Narrow / Head / SMPTE Range", "3-SMPTE+ - Legal range at the bottom, SDI range at the top"};
  DumpChoice(out, "Color Space: ", kSpaces, 4, p[74]);
  DumpChoice(out, "Encoding of pixel data: ", kEncodings, 4, p[75]);
  DumpChoice(out, "Signal range of data: ", kRanges, 4, p[76]);
  fprintf(out, "min luma: %1.4f  peak luma:  %1.4f\n", double(LeFloat(p + 66)), double(LeFloat(p + 70)));
  static constexpr const char* kPrimaries[4] = {"red    ", "green  ", "blue   ", "white  "};
  for (int i = 0; i < 4; ++i) {
    fprintf(out, "%sx: %1.4f  y: %1.4f\n", kPrimaries[i], double(LeFloat(p + 34 + 8 * i)),
            double(LeFloat(p + 38 + 8 * i)));
  }
  fprintf(out, "Level 0: Source ID: %d\n", Le16(p + 82));
  fprintf(out, "     Frame: %d\n", int32_t(Le32(p + 78)));
  fprintf(out, "     Letterbox l:%d t:%d r:%d :b%d \n", Le16(p + 84), Le16(p + 86), Le16(p + 88), Le16(p + 90));
  fprintf(out, "Level 1: algo: %d\n", Le16(p + 92));
  fprintf(out, "     crush: %1.1f\n", double(LeFloat(p + 94)));
  fprintf(out, "     mid  : %1.1f\n", double(LeFloat(p + 98)));
  fprintf(out, "     clip : %1.1f\n", double(LeFloat(p + 102)));
  fprintf(out, "#TRIMS: %d\n", fields.trims);
  // trimOffset already includes the version's shift, so it counts from packet; counted from p, the
  // shift would be added twice.
  for (int i = 0; i < fields.trims; ++i) DumpTrim(out, packet + fields.trimOffset + kTrimBytes * i, i, fields.trims);
  fprintf(out, "\n\n");
}
