/*
 * Turns a slice's type, size and flag into the length word and 3-byte header that open a coded
 * frame record, and reads them back. Writing searches the size table for a code, while parsing
 * indexes the same table by code, so a size that is rounded up when written comes back rounded.
 * The logging and quiet parsers and both record checks run through one parse routine. The plain
 * field readers skip its checks, so they suit records that have already parsed. Nothing here keeps
 * state between calls.
 */
#include "codec/coding/packets/FrameHeader.h"

#include "codec/coding/packets/LittleEndian.h"
#include "framework/Logger.h"

namespace zeml5 {

namespace {

constexpr const char* kTag = "DSTR";
constexpr int kNoSizeCode = -1;
// Differences from here up never win the search. A negative n, which wraps to over two billion as
// unsigned, therefore finds no code in either direction.
constexpr uint32_t kNoDifference = 999999;
constexpr uint32_t kCodeMask = 63;

uint32_t HeaderWord(const uint8_t* record) { return GetLe16(record + kFrameLengthBytes + 1); }

// A payload length a record may announce: 3..kMaxFrameBytes (the subtraction wraps below 3).
bool AnnouncedLengthValid(uint32_t length) { return length - 3 <= uint32_t(kMaxFrameBytes - 3); }

// The code of the table entry nearest to n from above (upward) or below, among the multiples of
// 16; the first in code order on a tie, an exact match at once.
int NearestSizeCode(int n, bool upward) {
  const uint32_t size = uint32_t(n);
  int best = kNoSizeCode;
  uint32_t bestDifference = kNoDifference;
  for (int code = 0; code < kSizeCodes; ++code) {
    const uint32_t entry = kZemlSizeTable[code];
    // Searching upward from 100 passes over 104 and 120 here and settles on 128, code 11; downward
    // it settles on 96, code 8.
    if (entry % 16 != 0) continue;
    // Dropping entries on the wrong side first keeps the unsigned subtraction below from wrapping.
    if (upward ? entry < size : entry > size) continue;
    const uint32_t difference = upward ? entry - size : size - entry;
    if (difference == 0) return code;
    if (difference < bestDifference) {
      best = code;
      bestDifference = difference;
    }
  }
  return best;
}

// The parse, with its messages or without.
int ParseHeader(const uint8_t* record, int* type, int* width, int* height, int* flag, bool log) {
  const uint32_t length = GetFrameRecordLength(record);
  if (!AnnouncedLengthValid(length)) {
    if (log) LogPrint(LOG_ERROR, LogTimer(), kTag, "V5 Wrong Header size %d (0x%0X)", int(length), length);
    return 0;
  }
  // The length test comes first because an L of at least 3 is what places the header byte and word
  // inside the payload.
  const uint8_t headerByte = record[kFrameLengthBytes];
  if (headerByte != kFrameHeaderByte) {
    if (log) LogPrint(LOG_ERROR, LogTimer(), kTag, "V5 Wrong Video type %hhX != %hhX", headerByte, kFrameHeaderByte);
    return 0;
  }
  const uint32_t word = HeaderWord(record);
  if (word & 1) {
    if (log) LogPrint(LOG_ERROR, LogTimer(), kTag, "Extended header not supported");
    return 0;
  }
  const uint32_t widthCode = (word >> 8) & kCodeMask;
  const uint32_t heightCode = (word >> 2) & kCodeMask;
  // An explicit size must lie within the payload the record announces.
  const uint32_t explicitBytes = 2 * ((widthCode == kExplicitSizeCode) + (heightCode == kExplicitSizeCode));
  // One explicit size needs L of at least 5, two need 7.
  if (length < kFrameHeaderBytes + explicitBytes) {
    if (log) LogPrint(LOG_ERROR, LogTimer(), kTag, "V5 Wrong Header size %d (0x%0X)", int(length), length);
    return 0;
  }
  int position = kFrameLengthBytes + kFrameHeaderBytes;
  uint32_t frameWidth = kZemlSizeTable[widthCode];
  if (widthCode == kExplicitSizeCode) {
    frameWidth = GetLe16(record + position);
    position += 2;
  }
  uint32_t frameHeight = kZemlSizeTable[heightCode];
  // The height follows the width only if that is explicit too: it sits at offset 9 then, otherwise
  // at 7.
  if (heightCode == kExplicitSizeCode) {
    frameHeight = GetLe16(record + position);
    position += 2;
  }
  // Outputs are stored only after every check has passed, so a refused record leaves the caller's
  // variables as they were.
  if (type) *type = int(word >> 14);
  if (width) *width = int(frameWidth);
  if (height) *height = int(frameHeight);
  if (flag) *flag = int((word >> 1) & 1);
  return position;
}

bool WithinSliceLimits(int width, int height) {
  // The pixel count is a limit of its own beside the two side lengths, multiplied in 64 bits so
  // that the product cannot overflow.
  return width <= kMaxSliceWidth && height <= kMaxSliceHeight && int64_t(width) * height <= kMaxSlicePixels;
}

}  // namespace

// An entry's position is the code stored in header words, so moving or changing one makes existing
// records parse with another size. Since the order is not ascending (2880 is code 40, 640 is code
// 41), searches must scan the whole table.
const uint32_t kZemlSizeTable[kSizeCodes] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  2880, 640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 1360, 3072, 2048, 2720, 2560, 3840, 4096, 4560,
};

// The value is the payload length without these 4 bytes. Depacketizing stores 0 to mark a refused
// record, which the parser then rejects as too short.
int PutFrameLength(uint8_t* record, int value) {
  PutLe32(record, uint32_t(value));
  return kFrameLengthBytes;
}

int WriteFrameHeader(uint8_t* out, int type, int width, int height, int flag) {
  const int widthCode = NearestSizeCode(width, true);
  const int heightCode = NearestSizeCode(height, true);
  // Code 63 is read as "explicit size follows", which this writer never writes: a size that
  // only its table entry (4560) would hold has no code.
  if (widthCode == kNoSizeCode || heightCode == kNoSizeCode || widthCode == kExplicitSizeCode ||
      heightCode == kExplicitSizeCode) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Unsupported picture size!!!");
    return 0;
  }
  // Type 1 at 1920x1080 with flag 0 takes codes 55 and 48 (1088), giving 0x77C0 and the bytes D7
  // C0 77. The type must be 0 to 3, as higher bits fall outside the 16-bit word.
  const uint32_t word = uint32_t(type) << 14 | uint32_t(widthCode) << 8 | uint32_t(heightCode) << 2 | uint32_t(flag & 1) << 1;
  out[0] = kFrameHeaderByte;
  PutLe16(out + 1, word);
  return kFrameHeaderBytes;
}

int NearestSliceSizeUp(int n, int) {
  const int code = NearestSizeCode(n, true);
  return code == kNoSizeCode ? 0 : int(kZemlSizeTable[code]);
}

int NearestSliceSizeDown(int n, int) {
  const int code = NearestSizeCode(n, false);
  return code == kNoSizeCode ? 0 : int(kZemlSizeTable[code]);
}

int WriteSkipFrame(CSlice* slice) {
  slice->frameType = kFrameS;
  // The payload is the header alone, so L is 3, the smallest length the parser accepts.
  PutFrameLength(slice->frameBuffer, kFrameHeaderBytes);
  WriteFrameHeader(slice->frameBuffer + kFrameLengthBytes, kFrameS, slice->width, slice->height, 0);
  slice->totalBytes = kSkipFrameBytes;
  slice->reportedBytes = kSkipFrameBytes;
  return 1;
}

int ParseFrameHeader(const uint8_t* record, int* type, int* width, int* height, int* flag) {
  return ParseHeader(record, type, width, height, flag, true);
}

int ParseFrameHeaderQuietly(const uint8_t* record, int* type, int* width, int* height, int* flag) {
  return ParseHeader(record, type, width, height, flag, false);
}

// The mask keeps the index inside the table for any code: 64 wraps to entry 0 and -1 to entry 63.
uint32_t SizeTableEntry(int code) { return kZemlSizeTable[uint32_t(code) & kCodeMask]; }
uint32_t GetFrameRecordLength(const uint8_t* record) { return GetLe32(record); }
uint32_t GetFrameRecordSize(const uint8_t* record) { return GetLe32(record) + kFrameLengthBytes; }
int GetFrameHeaderSize(const uint8_t* record) {
  return record[kFrameLengthBytes] == kFrameHeaderByte ? kFrameHeaderBytes : -1;
}
// Explicit sizes are not followed: code 63 yields the table's 4560 here, whereas ParseFrameHeader
// returns the size stored behind the word.
uint32_t GetRecordWidth(const uint8_t* record) { return WidthFromHeaderWord(HeaderWord(record)); }
uint32_t WidthFromHeaderWord(uint32_t word) { return kZemlSizeTable[(word >> 8) & kCodeMask]; }
uint32_t GetRecordHeight(const uint8_t* record) { return kZemlSizeTable[(HeaderWord(record) >> 2) & kCodeMask]; }
int GetRecordFrameType(const uint8_t* record) { return int(HeaderWord(record) >> 14); }

int CheckFrameRecord(const uint8_t* record) {
  const uint32_t length = GetFrameRecordLength(record);
  // Testing the length before the parse gives a bad one its own message and ends the check there.
  if (!AnnouncedLengthValid(length)) {
    LogPrint(LOG_ERROR, LogTimer(), "ZEML", "Bad size of frame %u", length);
    return 0;
  }
  int width = 0;
  int height = 0;
  if (ParseFrameHeader(record, nullptr, &width, &height, nullptr) == 0) {
    LogPrint(LOG_ERROR, LogTimer(), "ZEML", "Bad ZEML header");
    return 0;
  }
  if (!WithinSliceLimits(width, height)) {
    LogPrint(LOG_WARNING, LogTimer(), "ZEML", "Incompatible dimentions %dx%d vs MAX: %dx%d", width, height,
             kMaxSliceWidth, kMaxSliceHeight);
    return 0;
  }
  return 1;
}

int IsCompatibleFrameRecord(const uint8_t* record, const CSlice* slice, int chromaType) {
  int width = 0;
  int height = 0;
  if (ParseHeader(record, nullptr, &width, &height, nullptr, false) == 0) return 0;
  // A nonzero height marks a slice that already has its size, which the record must then match
  // exactly. The header has no chroma field, so the caller supplies the type; for a slice without
  // a size it is not looked at.
  if (slice != nullptr && slice->height != 0) {
    return width == slice->width && height == slice->height && chromaType == slice->samplingType;
  }
  return WithinSliceLimits(width, height);
}

char FrameTypeLetter(const CSlice* slice) {
  if (slice == nullptr) return ' ';
  static const char kLetters[] = "IPRS????";
  const int32_t type = slice->frameType;
  // The range test also keeps the string's terminating zero from being returned; types 4 to 7 read
  // a '?' from the string itself.
  return type >= 0 && type < 8 ? kLetters[type] : '?';
}

const char* SamplingTypeName(int chromaType) {
  switch (chromaType) {
    case kSampling420:
      return "4:2:0";
    case kSampling422:
      return "4:2:2";
    case kSampling444:
      return "4:4:4";
    default:
      return "N/A";
  }
}

}  // namespace zeml5
