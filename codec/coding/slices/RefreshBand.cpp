#include "codec/coding/slices/RefreshBand.h"

#include <cmath>
#include <cstring>

#include "codec/coding/packets/LittleEndian.h"
#include "codec/coding/sections/SectionList.h"
#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/sections/SectionWriter.h"

namespace zeml5 {

namespace {

// A payload longer than this is no RECYCLE section.
constexpr int32_t kRecycleReadBuffer = 16;

struct RecycleGeometry {
  int rows;
  int columns;
  int entries;
};

RecycleGeometry RecycleGeometryOf(const CSlice& slice) {
  const int rows = slice.height / kMacroblockSide;
  const int columns = slice.width / kMacroblockSide;
  return {rows, columns, rows * columns};
}

// Entries [0, inside) behind the band, [inside, end) inside it, the rest ahead of it.
void FillRecycleMap(uint8_t* map, int entries, int inside, int end) {
  for (int i = 0; i < entries; ++i) {
    map[i] = i < inside ? kRecycleBehind : i < end ? kRecycleInside : kRecycleAhead;
  }
}

// A position the front end handed over, kept within the slice's columns: no value of it may
// reach outside the map.
double ClampedPosition(double position, int columns) {
  if (std::isnan(position) || position < 0.0) return 0.0;
  return position > double(columns) ? double(columns) : position;
}

RefreshEdges EdgesOfPosition(double position, int rows) {
  const double whole = std::floor(position);
  return {int32_t(whole * kMacroblockSide), int32_t(std::ceil(position) * kMacroblockSide),
          int32_t(std::floor((position - whole) * rows) * kMacroblockSide)};
}

}  // namespace

int CSlice::UpdateRecycleMap() {
  const RecycleGeometry g = RecycleGeometryOf(*this);
  if (!refreshMode || frameType != kFrameR) {
    // The band fields keep their values: only R frames move the band.
    memset(recycleMap, kRecycleAhead, size_t(g.entries));
    return 0;
  }
  const double end = ClampedPosition(refreshEnd, g.columns);
  const double start = ClampedPosition(refreshStart, g.columns);
  const double third = ClampedPosition(refreshThird, g.columns);
  const int e = int(double(g.rows) * end);
  const int s = int(double(g.rows) * start);
  bandLength = e - s;
  bandEnd = e == g.entries ? 0 : e;
  FillRecycleMap(recycleMap, g.entries, s, e);
  endEdges = EdgesOfPosition(end, g.rows);
  startEdges = EdgesOfPosition(start, g.rows);
  thirdEdges = EdgesOfPosition(third, g.rows);
  return 0;
}

int CSlice::WriteRecycleSection(uint8_t* destination) {
  if (frameType != kFrameR) {
    refreshBytes = 0;
    return 0;
  }
  WriteLengthWord(destination, kStoredSectionBit | (kRecyclePayloadBytes / 2));
  PutLe16(destination + kLengthWordBytes, uint32_t(bandEnd));
  PutLe16(destination + kLengthWordBytes + 2, uint32_t(bandLength));
  refreshBytes = kRecycleSectionBytes;
  if (sectionSizes != nullptr) sectionSizes[kSectionRecycle] = kRecyclePayloadBytes;
  return kRecycleSectionBytes;
}

int ReadRecycleSection(const uint8_t* section, int32_t bytesLeft, CSlice* slice) {
  const RecycleGeometry g = RecycleGeometryOf(*slice);
  if (slice->frameType != kFrameR) {
    slice->refreshMode = 0;
    slice->bandEnd = 0;
    slice->bandLength = 0;
    memset(slice->recycleMap, kRecycleAhead, size_t(g.entries));
    return 0;
  }
  uint8_t buffer[kRecycleReadBuffer];
  SectionReader reader;
  reader.data = buffer;
  reader.capacity = sizeof buffer;
  const int32_t consumed = OpenSectionReader(section, bytesLeft, reader);
  // A coded payload may claim more bytes than the record had left.
  if (consumed == 0 || consumed > bytesLeft || reader.capacity < kRecyclePayloadBytes) return 0;
  const int e = int(GetLe16(reader.data));
  const int length = int(GetLe16(reader.data + 2));
  if (reader.capacity >= kRecyclePayloadBytes + 2 && GetLe16(reader.data + 4) != 0) return 0;
  // The band ends at g and must fit before it; an end index of 0 means the slice's end.
  const int end = e == 0 ? g.entries : e;
  if (e >= g.entries || length > end) return 0;

  const int32_t previousEnd = slice->bandEnd;
  slice->refreshMode = 1;
  slice->bandEnd = e;
  slice->bandLength = length;
  int32_t& state = slice->refreshState[kRefreshWord];
  if (state == kRefreshRunning) {
    if (e == 0) state = kRefreshAfterIFrame;
  } else if (state == kRefreshNotStarted && previousEnd == 0) {
    // A sweep starts only right after one ended: a decoder that joined in mid-sweep waits.
    if (e != 0) state = kRefreshRunning;
    if (length == g.entries) state = kRefreshAfterIFrame;
  }
  slice->endEdges = {int32_t(end / g.rows * kMacroblockSide), int32_t((end + g.rows - 1) / g.rows * kMacroblockSide),
                     int32_t(((end - 1) % g.rows + 1) * kMacroblockSide)};
  FillRecycleMap(slice->recycleMap, g.entries, end - length, end);
  return consumed;
}

}  // namespace zeml5
