// Coded frames arrive from the network: the frame header parser, the section size and section
// readers, the side-section decoder and the RECYCLE reader either refuse their input or read
// within it. What the side-section decoder accepts codes again, through the encoder, to
// sections that decode to the same records; a band the RECYCLE reader accepts writes and reads
// back to the same recycle map.
//
// Input: one byte that picks the slice (sampling type in bits 0-1, frame type in bits 2-3,
// size in bits 4-7), then the bytes of a frame record, read from its start as side sections,
// as a RECYCLE section and as a whole record.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/sections/SectionEncoder.h"
#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/slices/RefreshBand.h"
#include "codec/coding/slices/SliceContext.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace zeml5;

struct SliceSize {
  int width, height;
};
// Whole macroblocks and sizes that are not, small enough for many inputs a second.
constexpr SliceSize kSizes[16] = {{16, 16}, {32, 16},  {16, 32},  {48, 32},  {64, 64},   {24, 24},
                                  {40, 16}, {128, 32}, {80, 48},  {256, 16}, {16, 256},  {96, 96},
                                  {112, 16}, {32, 112}, {64, 48}, {144, 80}};

// One encoder context for the whole run: 62 MB, built once.
CSlice& Slice() {
  static CSlice* slice = [] {
    const int bytes = GetEncoderMemSize();
    static std::unique_ptr<uint8_t[]> memory(new uint8_t[size_t(bytes)]);
    static CSlice context{};
    Check(InitEncoderContext(&context, memory.get(), bytes) == 0);
    Check(InitEncoderSlice(&context, 16, 16, kSampling420, 0, 12, 0, nullptr) == 0);
    return &context;
  }();
  return *slice;
}

int RecordCount(const CSlice& slice) { return slice.BlockCount(kPlaneY) + 2 * slice.BlockCount(kPlaneU); }

bool SameCarriedFields(const BlockRecord& a, const BlockRecord& b) {
  uint8_t flagsA, flagsB;
  memcpy(&flagsA, &a, 1);
  memcpy(&flagsB, &b, 1);
  return flagsA == flagsB && a.Quant == b.Quant && (!a.Active || a.stored_dc == b.stored_dc);
}

// Intra frames whose lead bit left luma blocks uncoded have no encoder form.
bool EncoderCanWrite(const CSlice& slice, const BlockRecord* records) {
  if (slice.frameType != kFrameI) return true;
  const int perRow = slice.BlocksPerRow(kPlaneY);
  for (int row = 0; row < 2 * slice.MacroblockRows(); ++row) {
    for (int column = 0; column < 2 * slice.MacroblockColumns(); ++column) {
      if (!records[row * perRow + column].Active) return false;
    }
  }
  return true;
}

void ReadSideSections(const uint8_t* data, int32_t size) {
  CSlice& slice = Slice();
  // A stored section's size is what its length word claims; a coded one's what decoding it
  // within the input consumed (at least 7).
  const int32_t sectionSize = GetSectionSize(data, size);
  if (size >= 3 && !(data[2] & 0x80)) Check(sectionSize <= size || sectionSize == 7);

  uint8_t buffer[64];
  SectionReader reader;
  reader.data = buffer;
  reader.capacity = sizeof buffer;
  const int32_t opened = OpenSectionReader(data, size, reader);
  if (opened != 0) {
    Check(opened <= size || opened == 7);
    while (reader.HasBits(7)) reader.ReadBits(7);
  }

  const int count = RecordCount(slice);
  BlockRecord* records = slice.blockInfo[kPlaneY];
  const int used = slice.DecodeSections(data, size, records);
  Check(used >= 0 && used <= size);
  if (used == 0 || !EncoderCanWrite(slice, records)) return;

  // The encoder's records are the decoded ones; the decoder reads them back from its output.
  memcpy(slice.savedBlockInfo, records, size_t(count) * sizeof(BlockRecord));
  slice.overflowFlag.store(0, std::memory_order_relaxed);
  Check(EncodeSections(&slice, slice.savedBlockInfo) == 0);
  std::vector<BlockRecord> again(static_cast<size_t>(count));
  Check(slice.DecodeSections(slice.sectionBuffer, slice.sectionBytes, again.data()) == slice.sectionBytes);
  for (int i = 0; i < count; ++i) Check(SameCarriedFields(slice.savedBlockInfo[i], again[size_t(i)]));
}

void ReadRecycle(const uint8_t* data, int32_t size) {
  CSlice& slice = Slice();
  const int entries = slice.MacroblockRows() * slice.MacroblockColumns();
  const int used = ReadRecycleSection(data, size, &slice);
  Check(used >= 0 && used <= size);
  Check(used == 0 || slice.frameType == kFrameR);
  for (int i = 0; i < entries; ++i) {
    const uint8_t entry = slice.recycleMap[i];
    Check(entry == kRecycleAhead || entry == kRecycleBehind || entry == kRecycleInside);
  }
  if (used == 0) return;
  Check(slice.bandEnd >= 0 && slice.bandEnd < entries && slice.bandLength >= 0 && slice.bandLength <= entries);
  const std::vector<uint8_t> map(slice.recycleMap, slice.recycleMap + entries);
  uint8_t section[kRecycleSectionBytes];
  Check(slice.WriteRecycleSection(section) == kRecycleSectionBytes);
  Check(ReadRecycleSection(section, sizeof section, &slice) == kRecycleSectionBytes);
  Check(memcmp(map.data(), slice.recycleMap, size_t(entries)) == 0);
}

void ReadFrameRecord(const uint8_t* data, size_t size) {
  if (size < kFrameLengthBytes) return;
  // A record holds its L + 4 bytes; a shorter input is no record at all.
  if (uint64_t(GetFrameRecordLength(data)) + kFrameLengthBytes > size) return;
  int width = 0;
  int height = 0;
  const int position = ParseFrameHeader(data, nullptr, &width, &height, nullptr);
  Check(position == 0 || uint64_t(position) <= uint64_t(GetFrameRecordSize(data)));
  CheckFrameRecord(data);
  IsCompatibleFrameRecord(data, &Slice(), Slice().samplingType);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The readers log every refusal to standard output; the run does not need the lines.
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  Slice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  const uint8_t pick = data[0];
  const SliceSize slice = kSizes[pick >> 4];
  const int32_t sampling = (pick & 3) % 3;
  const int32_t frameType = (pick >> 2) & 3;
  Check(SetSliceGeometry(&Slice(), slice.width, slice.height, sampling, 0, 12, 1) == 0);
  Slice().frameType = frameType == kFrameS ? kFrameP : frameType;
  // Every input in its own exact block, so that any read past its end is seen.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size - 1]);
  memcpy(bytes.get(), data + 1, size - 1);
  ReadSideSections(bytes.get(), int32_t(size - 1));
  ReadRecycle(bytes.get(), int32_t(size - 1));
  ReadFrameRecord(bytes.get(), size - 1);
  return 0;
}
