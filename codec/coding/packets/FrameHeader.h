// The coded frame record and its header.
//
// A coded slice frame leaves the codec as one record, little-endian throughout:
//   offset 0   u32 payload length L, 3..kMaxFrameBytes
//   offset 4   0xD7, then the u16 header word:
//              bits 15-14 frame type, 13-8 width code, 7-2 height code, 1 flag, 0 extension (0)
//   offset 7   u16 width, only when the width code is 63
//   then       u16 height, only when the height code is 63
//   then       the sections of the frame type's list (SectionList.h)
// The record's total size is L + 4; an S frame is the length word and the 3-byte header alone.
// Codes index kZemlSizeTable; code 63 stands for an explicit size behind the word.
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"

namespace zeml5 {

constexpr uint8_t kFrameHeaderByte = 0xD7;
constexpr int kFrameLengthBytes = 4;
constexpr int kFrameHeaderBytes = 3;
constexpr int kExplicitSizeCode = 63;
constexpr int kSizeCodes = 64;
constexpr int32_t kSkipFrameBytes = kFrameLengthBytes + kFrameHeaderBytes;

// The slice sizes a header code can name, by code. Not sorted; five entries are not multiples
// of 16, which readers accept and writers never pick.
extern const uint32_t kZemlSizeTable[kSizeCodes];

// ---- Writing.

// Stores value as the record's length word; returns 4.
int PutFrameLength(uint8_t* record, int value);
// Writes 0xD7 and the header word for the type, the codes of width and height and the flag
// (bit 0 of flag); returns 3. A size without a code of its own logs "Unsupported picture
// size!!!" and returns 0 without writing.
int WriteFrameHeader(uint8_t* out, int type, int width, int height, int flag);
// The table entry the writer would code n as (the nearest multiple of 16 not below n), and its
// mirror (the nearest multiple of 16 not above n); 0 when there is none. The second argument
// has no effect.
int NearestSliceSizeUp(int n, int unused);
int NearestSliceSizeDown(int n, int unused);
// An S frame into the slice's frame buffer: frame type S, the slice's coded size 7 (also
// reported). Returns 1.
int WriteSkipFrame(CSlice* slice);

// ---- Parsing. The record must hold its L + 4 bytes; nothing past them is read, and explicit
// sizes only when L covers them.

// Checks and parses the header; returns the offset of the first section (7, 9 or 11), or 0
// after logging why the record is not a frame. Null outputs are skipped.
int ParseFrameHeader(const uint8_t* record, int* type, int* width, int* height, int* flag);
// The same without a log line (the decoder's set-up calls report through their results).
int ParseFrameHeaderQuietly(const uint8_t* record, int* type, int* width, int* height, int* flag);

// Plain readers of a record or header word, without checks.
uint32_t SizeTableEntry(int code);
uint32_t GetFrameRecordLength(const uint8_t* record);
uint32_t GetFrameRecordSize(const uint8_t* record);
int GetFrameHeaderSize(const uint8_t* record);  // 3 when the header byte is 0xD7, else -1
uint32_t GetRecordWidth(const uint8_t* record);   // the table entry of the width code
uint32_t WidthFromHeaderWord(uint32_t word);
uint32_t GetRecordHeight(const uint8_t* record);
int GetRecordFrameType(const uint8_t* record);

// ---- Stand-alone checks and texts.

// 1 when the record has a sound length, parses and names a size within the slice limits; else
// 0, logged.
int CheckFrameRecord(const uint8_t* record);
// 1 when the record parses and fits the slice: the slice's size and chroma type once the slice
// has a size, else the slice limits. Logs nothing.
int IsCompatibleFrameRecord(const uint8_t* record, const CSlice* slice, int chromaType);
// 'I', 'P', 'R' or 'S' for the slice's frame type, '?' for another value, blank for no slice.
char FrameTypeLetter(const CSlice* slice);
// "4:2:0", "4:2:2", "4:4:4", else "N/A".
const char* SamplingTypeName(int chromaType);

}  // namespace zeml5
