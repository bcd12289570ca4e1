// The memory of a slice context: the buffers in the order they are carved, their sizes, and the
// memory figures that follow from them.
#include <cstring>
#include <type_traits>

#include "codec/coding/slices/CodecMemPool.h"
#include "codec/coding/slices/SliceContext.h"

namespace zeml5 {

namespace {

// ClearContext wipes the object with memset. A virtual function added to CSlice would fail this
// check, and its hidden table pointer would otherwise be zeroed with the rest.
static_assert(std::is_standard_layout_v<CSlice>, "the slice context is plain data");
static_assert(std::atomic<int32_t>::is_always_lock_free, "the stop words are plain words in memory");

// One record per 8x8 luma block of the largest slice. SetGeometry clears this many blockMap
// records whatever the size in use, so the two amounts must stay equal.
constexpr int32_t kMaxBlocks = kMaxSlicePixels / kBlockValues;
constexpr int32_t kBlockInfoBytes = 418048;  // the records of the largest 4:4:4 slice, and some
// Room for three full-size planes, the 4:4:4 case. PointSampleRuns packs U and V straight behind Y
// for the size in use, so smaller slices leave the tail unused.
constexpr int32_t kCoefPlaneBytes = kPlanes * kMaxPlaneSamples * int32_t(sizeof(int16_t));
constexpr int32_t kQuantTableBytes = 12288;
constexpr int32_t kSearchPlanesBytes = 2 * 1163264;
constexpr int32_t kMvSaveAreaBytes = 524292;
constexpr int32_t kFrameBufferBytes = kMaxFrameBytes + kSectionSlotBytes;
constexpr int32_t kSectionBufferBytes = 5 * kSectionSlotBytes;

// One buffer of the context: its size and where its address goes.
struct BufferRequest {
  int32_t bytes;
  // A plain function pointer, because the target fields differ in type. One table entry thus
  // drives both the size sum and the carving, and the two cannot drift apart.
  void (*assign)(CSlice& slice, void* block);
};

template <typename T>
T* As(void* block) {
  return static_cast<T*>(block);
}

// Buffers 1 to 10, in carving order; the three pictures (buffers 11 to 13) follow them.
const BufferRequest kCommonBuffers[] = {
    {kMaxBlocks * int32_t(sizeof(MvRecord)), [](CSlice& s, void* b) { s.blockMap = As<MvRecord>(b); }},
    {kBlockInfoBytes, [](CSlice& s, void* b) { s.blockInfo[kPlaneY] = As<BlockRecord>(b); }},
    {kCoefPlaneBytes, [](CSlice& s, void* b) { s.coefPlanes[kPlaneY] = As<int16_t>(b); }},
    {kDequantTables * kDequantTableWords * int32_t(sizeof(int16_t)),
     [](CSlice& s, void* b) { s.dequantTables = As<int16_t>(b); }},
    {kBlockValues * int32_t(sizeof(uint16_t)), [](CSlice& s, void* b) { s.quantOrMatrix = As<uint16_t>(b); }},
    {kMaxMacroblocks, [](CSlice& s, void* b) { s.recycleMap = As<uint8_t>(b); }},
    {kSectionIds * int32_t(sizeof(int32_t)), [](CSlice& s, void* b) { s.sectionSizes = As<int32_t>(b); }},
    {kMaxPackets * kPacketSlotBytes, [](CSlice& s, void* b) { s.packetArea = As<uint8_t>(b); }},
    {kMaxPackets * int32_t(sizeof(uint8_t*)), [](CSlice& s, void* b) { s.packets = As<uint8_t*>(b); }},
    {kMaxPackets * int32_t(sizeof(int32_t)), [](CSlice& s, void* b) { s.packetLengths = As<int32_t>(b); }},
};

// Buffers 14 to 27, in carving order; the spare picture (buffer 28) follows them.
const BufferRequest kEncoderBuffers[] = {
    {kCoefPlaneBytes, [](CSlice& s, void* b) { s.transformPlanes[kPlaneY] = As<int16_t>(b); }},
    {kQuantTableBytes, [](CSlice& s, void* b) { s.quantTables = As<uint16_t>(b); }},
    {kBlockInfoBytes, [](CSlice& s, void* b) { s.savedBlockInfo = As<BlockRecord>(b); }},
    {kFrameBufferBytes, [](CSlice& s, void* b) { s.frameBuffer = As<uint8_t>(b); }},
    {kSearchPlanesBytes, [](CSlice& s, void* b) { s.searchPlanes8 = As<uint8_t>(b); }},
    {kWorkAreaBytes, [](CSlice& s, void* b) { s.workAreas[0] = As<uint8_t>(b); }},
    {kWorkAreaBytes, [](CSlice& s, void* b) { s.workAreas[1] = As<uint8_t>(b); }},
    {kMaxMacroblocks * int32_t(sizeof(MvRecord)), [](CSlice& s, void* b) { s.clusterMap = As<MvRecord>(b); }},
    {kMvSaveAreaBytes, [](CSlice& s, void* b) { s.mvSaveArea = As<uint8_t>(b); }},
    {kSectionIds * int32_t(sizeof(int32_t)), [](CSlice& s, void* b) { s.savedSectionSizes = As<int32_t>(b); }},
    {kSectionSlotBytes, [](CSlice& s, void* b) { s.acBuffers[0] = As<uint8_t>(b); }},
    {kSectionSlotBytes, [](CSlice& s, void* b) { s.acBuffers[1] = As<uint8_t>(b); }},
    {kSectionSlotBytes, [](CSlice& s, void* b) { s.acBuffers[2] = As<uint8_t>(b); }},
    {kSectionBufferBytes, [](CSlice& s, void* b) { s.sectionBuffer = As<uint8_t>(b); }},
};

// Rounds each size by itself before adding, since rounding only the total could give less than the
// separately rounded blocks need.
template <size_t N>
int32_t RequestsBytes(const BufferRequest (&requests)[N]) {
  int32_t sum = 0;
  for (const BufferRequest& request : requests) sum += CodecMemRound(request.bytes);
  return sum;
}

// Must count the same blocks that AllocPictureSet carves: one without a search plane, two with it.
int32_t PictureSetBytes(int motionPlane) {
  return CodecMemRound(kPicture16BitBytes) + (motionPlane ? CodecMemRound(kPicture8BitBytes) : 0);
}

// Carves every request, also after a failure, so that each failure is logged once.
template <size_t N>
bool CarveAll(CSlice& slice, const BufferRequest (&requests)[N]) {
  bool carved = true;
  for (const BufferRequest& request : requests) {
    void* block = CodecMemAlloc(slice.pool, request.bytes);
    carved = carved && block != nullptr;
    // A failed carving stores null in its field, and the loop goes on.
    request.assign(slice, block);
  }
  return carved;
}

// The whole context cleared, the atomics with it (lock-free words whose zero is all zero bits).
void ClearContext(CSlice* slice) { memset(static_cast<void*>(slice), 0, sizeof(CSlice)); }

// The arguments are checked before anything is cleared, so a null or too small memory block
// returns with the context untouched. The pool is laid after the clearing, which would otherwise
// wipe its pointer. The encoder buffers are tried only once the common ones are complete.
int BuildContext(CSlice* slice, void* memory, int bytes, int required, bool encoder) {
  if (slice == nullptr) return kErrorNoContext;
  if (memory == nullptr || bytes < required) return kErrorMemory;
  ClearContext(slice);
  slice->pool = CodecMemInit(memory, bytes);
  if (slice->pool == nullptr) return kErrorMemory;
  int result = 0;
  if (!slice->AllocCommonBuffers(encoder ? 1 : 0)) {
    result = kErrorCommonBuffers;
  } else if (encoder && !slice->AllocEncoderBuffers()) {
    result = kErrorEncoderBuffers;
  }
  if (result != 0) slice->pool = nullptr;  // unusable: every later call sees no context
  return result;
}

}  // namespace

bool CSlice::AllocCommonBuffers(int motionPlanes) {
  bool carved = CarveAll(*this, kCommonBuffers);
  for (ZemlPictureSet* set : {&reference, &current, &second}) {
    // The call stands left of && so that it runs even after an earlier failure. Only 0 counts as
    // success: the byte count returned for a null pool reads as a failure too.
    carved = AllocPictureSet(pool, set, motionPlanes) == 0 && carved;
  }
  return carved;
}

bool CSlice::AllocEncoderBuffers() {
  const bool carved = CarveAll(*this, kEncoderBuffers);
  // The spare picture is carved even if a table entry failed, and it always has a search plane.
  return AllocPictureSet(pool, &sparePicture, 1) == 0 && carved;
}

// The pool overhead counts once, and the factor 3 stands for reference, current and second. With
// search planes this covers 10 + 3 * 2 = 16 blocks, without them 13.
int GetCommonMemSize(int motionPlanes) {
  return kCodecMemOverhead + RequestsBytes(kCommonBuffers) + 3 * PictureSetBytes(motionPlanes);
}

// The overhead is already in the common figure. The encoder part adds 14 + 2 = 16 blocks, so a
// change to either table changes the result by itself.
int GetEncoderMemSize() { return GetCommonMemSize(1) + RequestsBytes(kEncoderBuffers) + PictureSetBytes(1); }

int InitEncoderContext(CSlice* slice, void* memory, int bytes) {
  return BuildContext(slice, memory, bytes, GetEncoderMemSize(), true);
}

// The encoder fields stay null from the clearing. InitEncoderSlice relies on this when it refuses
// a context whose sectionBuffer is null.
int InitCommonContext(CSlice* slice, void* memory, int bytes) {
  return BuildContext(slice, memory, bytes, GetCommonMemSize(0), false);
}

void ResetSliceContext(CSlice* slice) {
  if (slice == nullptr || slice->pool == nullptr) return;
  CodecMemReset(slice->pool);
  // With height 0, ReconstructPlane finds no rows and returns at once.
  slice->width = 0;
  slice->height = 0;
}

int AllocPictureSet(CodecMemPool* pool, ZemlPictureSet* set, int motionPlane) {
  if (pool == nullptr) return PictureSetBytes(motionPlane);
  uint16_t* base16 = static_cast<uint16_t*>(CodecMemAlloc(pool, kPicture16BitBytes));
  uint8_t* base8 = motionPlane ? static_cast<uint8_t*>(CodecMemAlloc(pool, kPicture8BitBytes)) : nullptr;
  *set = ZemlPictureSet{};
  // The set was emptied just before, so a half-carved one keeps no pointers, and FillPictureSet
  // skips null bases.
  if (base16 == nullptr || (motionPlane && base8 == nullptr)) return kErrorMemory;
  for (int plane = 0; plane < kPlanes; ++plane) {
    // The three regions lie back to back, counted in samples, not bytes. Plane 2 starts at 2 *
    // kPlaneRegionSamples + kPlaneMarginSamples. The margin in front takes the lines PadTopBorder
    // writes at negative offsets. These starts do not depend on the slice size.
    set->planes[plane] = base16 + plane * kPlaneRegionSamples + kPlaneMarginSamples;
  }
  set->base16 = base16;
  set->words16 = kPictureWords;
  set->base8 = base8;
  // Without a search plane this aliases the 16-bit Y plane, so test base8, not plane8, to learn
  // whether 8-bit samples exist.
  set->plane8 = base8 ? base8 + kPlaneMarginSamples : reinterpret_cast<uint8_t*>(set->planes[kPlaneY]);
  return 0;
}

}  // namespace zeml5
