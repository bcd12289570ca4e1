/*
 * Turns the parity of a picture's pixels into a payload, and the payload into the Dolby record.
 * DolbyParityExtract walks the lines, DolbyReadParityBits makes bytes of each, and
 * DolbyParsePacket gathers them until the copies of one packet are complete, then appends the
 * payload part of a good copy. The parser keeps its position between calls, so packets may
 * straddle lines, and once finished it needs DolbyTunnelReset. DolbyDecodeMetadata picks fixed
 * offsets out of the payload, while the dump walks the same layout field by field.
 */
#include "capture/metadata/DolbyParity.h"

#include <algorithm>
#include <vector>

#include "capture/metadata/DolbyCrc.h"
#include "capture/metadata/DolbyFrameLines.h"
#include "capture/metadata/DolbyInfo.h"

namespace {

// Bits 4 to 11, 14 to 21 and 24 to 31, the upper 8 of the components that start at bits 2, 12 and
// 22. Changes in the other bits leave the parity as it is.
constexpr uint32_t kParityMask = 0xff3fcff0u;
constexpr uint8_t kTypeWhole = 0x00;
constexpr uint8_t kTypeFirst = 0x40;
constexpr uint8_t kTypeMiddle = 0x80;
constexpr uint8_t kTypeLast = 0xC0;
// Both payload areas end at the CRC: 5 + 119 and 3 + 121 are 124. A first or whole packet has the
// payload length in bytes 3 and 4, so its payload starts two bytes later.
constexpr int kFirstPayloadOffset = 5;
constexpr int kFirstPayloadBytes = 119;
constexpr int kNextPayloadOffset = 3;
constexpr int kNextPayloadBytes = 121;
constexpr int kCrcOffset = 124;

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

// The first of the three copies whose CRC holds, or null.
const uint8_t* ValidCopy(const uint8_t* copies) {
  for (int i = 0; i < kDolbyHdmiCopies; ++i) {
    const uint8_t* packet = copies + i * kDolbyHdmiPacketBytes;
    if (DolbyCrc32Mpeg2(packet, kCrcOffset) == Be32(packet + kCrcOffset)) return packet;
  }
  return nullptr;
}

// Ends the parse for good: in state 2 DolbyParsePacket takes no more bytes until a reset. A
// failure empties the payload, so DolbyParityExtract tells it from success by the byte count.
bool Finish(DolbyPacketParser* parser, bool keepPayload) {
  if (!keepPayload) parser->payload.Reset();
  parser->state = 2;
  return false;
}

// Appends up to n payload bytes of the packet, never past the payload buffer.
void CopyPayload(DolbyPacketParser* parser, const uint8_t* from, size_t n) {
  parser->payload.PutSome(from, std::min<size_t>(n, parser->payload.Free()));
}

// The payload dump: each field is written only when it lies inside the payload.
class PayloadDump {
 public:
  PayloadDump(FILE* out, const uint8_t* payload, size_t size) : out_(out), p_(payload), size_(size) {}

  bool Has(size_t n) const { return at_ + n <= size_; }
  bool Hex16(const char* label) {
    if (!Has(2)) return false;
    fprintf(out_, "%12s[16H]: %02X%02X\n", label, p_[at_], p_[at_ + 1]);
    at_ += 2;
    return true;
  }
  bool Hex32(const char* label) {
    if (!Has(4)) return false;
    fprintf(out_, "%12s[32H]: %02X%02X%02X%02X\n", label, p_[at_ + 3], p_[at_ + 2], p_[at_ + 1], p_[at_]);
    at_ += 4;
    return true;
  }
  bool Hex8(const char* label) {
    if (!Has(1)) return false;
    fprintf(out_, "%12s[ 8H]: %02X\n", label, p_[at_]);
    at_ += 1;
    return true;
  }
  bool Dec16(const char* label) {
    if (!Has(2)) return false;
    fprintf(out_, "%12s[16D]: %u\n", label, Be16(p_ + at_));
    at_ += 2;
    return true;
  }
  bool Dec32(const char* label) {
    if (!Has(4)) return false;
    fprintf(out_, "%12s[32D]: %u\n", label, Be32(p_ + at_));
    at_ += 4;
    return true;
  }
  bool Matrix(const char* name, double scale) {
    if (!Has(18)) return false;
    fprintf(out_, "Matrix %s[9x16]: \n", name);
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) {
        const int16_t value = int16_t(Be16(p_ + at_));
        fprintf(out_, column == 2 ? "%1.6f\n" : "%1.6f ", value / scale);
        at_ += 2;
      }
    }
    return true;
  }
  bool Values16(const char* const* labels, int count) {
    for (int i = 0; i < count; ++i) {
      if (!Dec16(labels[i])) return false;
    }
    return true;
  }
  // One extension block; false at the payload's end or an unknown level.
  bool ExtensionBlock(int index) {
    // Four bytes of size and one of level must be there. The size is only printed; the level
    // decides how many 16-bit values follow, so an unknown level leaves the start of the next
    // block unknown and ends the dump.
    if (!Has(5)) return false;
    fprintf(out_, "Trim #%d:\n", index);
    Dec32("bytes");
    const int level = p_[at_];
    Hex8("Level");
    static constexpr const char* kLevel1[] = {"PQ.MIN", "PQ.MAX", "PQ.AVG"};
    static constexpr const char* kLevel2[] = {"max", "slope", "offset", "power12", "chroma_wght", "saturation",
                                              "ms_weight"};
    static constexpr const char* kLevel4[] = {"anchor_PQ", "anchor_power"};
    static constexpr const char* kLevel5[] = {"lev5-0", "lev5-0", "lev5-0", "lev5-0"};
    switch (level) {
      case 1: return Values16(kLevel1, 3);
      case 2: return Values16(kLevel2, 7);
      case 4: return Values16(kLevel4, 2);
      case 5: return Values16(kLevel5, 4);
      default: return false;
    }
  }

 private:
  FILE* out_;
  const uint8_t* p_;
  size_t size_;
  size_t at_ = 0;
};

// Walks bytes 0 to 69, with the flags at 60 and the master values at 64. The chain stops at the
// first field that does not fit, so after success the next byte is the trim count at 70.
bool DumpFixedPart(PayloadDump& dump) {
  static constexpr const char* kFlags[] = {"bit depth", "Color space", "Chroma formt", "Full range"};
  static constexpr const char* kMaster[] = {"Master minimum_PQ ", "Master maximum_PQ ", "Master Diagonal   "};
  if (!dump.Hex16("HEADER") || !dump.Matrix("YUV", 8192.0) || !dump.Hex32("OffsetY") || !dump.Hex32("OffsetC") ||
      !dump.Hex32("OffsetC") || !dump.Matrix("LMS", 16384.0) || !dump.Hex16("Gamma0") || !dump.Hex16("Gamma1") ||
      !dump.Hex16("Gamma2") || !dump.Hex32("Gamma3")) {
    return false;
  }
  for (const char* flag : kFlags) {
    if (!dump.Hex8(flag)) return false;
  }
  return dump.Values16(kMaster, 3);
}

}  // namespace

void DolbyReadParityBits(const uint8_t* line, size_t pixels, uint8_t* out) {
  for (size_t byte = 0; byte < (pixels + 7) / 8; ++byte) {
    uint8_t value = 0;
    for (size_t bit = 0; bit < 8; ++bit) {
      const size_t pixel = byte * 8 + bit;
      unsigned parity = 0;
      // Missing pixels of the last byte count as 0: 12 pixels give 2 bytes, the second with 4 real
      // bits above 4 zeros.
      if (pixel < pixels) {
        const uint8_t* p = line + pixel * 4;
        const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        parity = unsigned(__builtin_popcount(word & kParityMask) & 1);
      }
      value = uint8_t(value << 1 | parity);
    }
    out[byte] = value;
  }
}

void DolbyTunnelReset(DolbyPacketParser* parser) {
  parser->state = 0;
  parser->length = 0;
  parser->raw.Reset();
  parser->payload.Reset();
}

bool DolbyParsePacket(DolbyPacketParser* parser, const uint8_t* bytes, size_t count) {
  if (parser->state == 2) return false;
  if (count == 0) return true;
  const bool print = DolbyPrintEnabled();
  for (;;) {
    // Three copies of 128 bytes fill raw exactly. With 240 bytes from a 1920-pixel line, the
    // second line brings the missing 144, and its other 96 start the next packet in another turn
    // of the loop.
    const uint64_t taken = parser->raw.PutSome(bytes, count);
    bytes += taken;
    count -= taken;
    if (parser->raw.Free() > 0) {
      if (print) printf("small size %zu\n", size_t(parser->raw.Free()));
      return true;
    }
    const uint8_t* packet = ValidCopy(parser->raw.Data());
    if (parser->state == 0) {
      if (!packet) {
        if (print) printf("no valid CRC\n");
        return Finish(parser, false);
      }
      const uint8_t type = packet[0];
      // Lets only 0x00 and 0x40 through, as a payload has to begin with a whole or a first packet.
      if ((type & ~kTypeFirst) != 0) {
        if (print) printf("pack is ok but unknown id %hhX\n", type);
        return Finish(parser, false);
      }
      parser->length = Be16(packet + 3);
      if (parser->length > uint32_t(kDolbyPayloadBytes)) return Finish(parser, false);
      if (type == kTypeWhole) {
        CopyPayload(parser, packet + kFirstPayloadOffset, std::min<uint32_t>(parser->length, kFirstPayloadBytes));
        return Finish(parser, true);
      }
      CopyPayload(parser, packet + kFirstPayloadOffset, kFirstPayloadBytes);
      parser->state = 1;
    } else {
      if (!packet || (packet[0] != kTypeMiddle && packet[0] != kTypeLast)) return Finish(parser, false);
      if (packet[0] == kTypeLast) {
        // The last packet gives just what the length still needs: with 384 announced, a first and
        // two middle packets bring 119 + 121 + 121 = 361, so 23 are missing. A negative count, or
        // one above 121, contradicts the length and drops the payload.
        const int64_t missing = int64_t(parser->length) - int64_t(parser->payload.Count());
        if (missing < 0 || missing > kNextPayloadBytes) return Finish(parser, false);
        CopyPayload(parser, packet + kNextPayloadOffset, size_t(missing));
        return Finish(parser, true);
      }
      CopyPayload(parser, packet + kNextPayloadOffset, kNextPayloadBytes);
    }
    // Without this raw would stay full, take no new bytes and have the same packet parsed again.
    parser->raw.Reset();
    if (count == 0) return true;
  }
}

bool DolbyParityExtract(const CVideoFrame& frame, DolbyPacketParser* parser) {
  DolbyTunnelReset(parser);
  const size_t pixels = std::min<size_t>(frame.format.width, frame.rowBytes / 4);
  const uint64_t lines = DolbyFrameLines(frame);
  if (pixels < 8) return false;
  std::vector<uint8_t> bytes((pixels + 7) / 8);
  for (uint64_t line = 0; line < lines; ++line) {
    DolbyReadParityBits(frame.LumaLine(line), pixels, bytes.data());
    // Passes whole bytes only; the padded byte of a width that is no multiple of 8 would shift all
    // packet bytes after it.
    if (!DolbyParsePacket(parser, bytes.data(), pixels / 8)) break;
  }
  return parser->state == 2 && parser->payload.Count() > 0;
}

void DolbyDecodeMetadata(const uint8_t* payload, size_t size) {
  DolbyInfo decoded{};
  decoded.version = 1;
  decoded.size = int32_t(std::min<size_t>(size, INT32_MAX));
  // Fields past a short payload read as 0.
  const auto at16 = [&](size_t offset) { return offset + 2 <= size ? int32_t(Be16(payload + offset)) : 0; };
  decoded.pqLow = at16(64);
  decoded.pqHigh = at16(66);
  decoded.pqThird = at16(68);
  decoded.trims = size > 70 ? payload[70] : 0;
  DolbyInfoSetDecoded(decoded);
  if (DolbyPrintEnabled()) {
    DolbyPayloadDump(stdout, payload, size);
    fflush(stdout);
  }
}

void DolbyPayloadDump(FILE* out, const uint8_t* payload, size_t size) {
  fprintf(out, "DOLBY HDMI METADATA size: %zu\n", size);
  PayloadDump dump(out, payload, size);
  if (DumpFixedPart(dump) && dump.Hex8("Trims")) {
    // This byte lies inside the payload, because Hex8 has just printed it as Trims.
    const int blocks = payload[70];
    for (int i = 0; i < blocks && dump.ExtensionBlock(i); ++i) {
    }
  }
  fprintf(out, "-------------\n");
}
