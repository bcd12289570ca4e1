// The slice context of the Zeml codec: every slice of a picture is coded (or decoded) by its
// own zeml5::CSlice, which holds the slice's geometry, all its buffers and pictures, the sizes
// of the current coded frame and the rate-control state.
//
// Plain data without virtual functions, bases or owning members, so that a context can be
// cleared as a whole and embedded in the caller's slice object. Its buffers are carved from the
// codec memory pool in caller memory when the context is built (SliceContext.h); coding
// allocates nothing. The exceptions to plain data are overflowFlag and skipRequest, which the
// video encoder thread and the slice's tasks raise while the slice codes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "codec/coding/slices/BlockRecord.h"
#include "codec/coding/slices/ZemlPictureSet.h"
#include "codec/kernels/MvRecord.h"

struct CodecMemPool;
class CBinDecoder;

// The interface through which a coding slice reports to the video encoder: six operations in a
// fixed slot order, of which the codec calls only OnFastMotion (slot 1), when a fast-motion
// episode begins. Implementations are owned elsewhere; the codec never deletes one.
class ZemlEncoderCB {
 public:
  virtual void Reserved0() = 0;
  virtual void OnFastMotion(int sliceIndex) = 0;
  virtual void Reserved2() = 0;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;

 protected:
  ~ZemlEncoderCB() = default;
};

namespace zeml5 {

struct AnalysisBand;
struct QuantTask;

// Planes of a slice picture, in the order of every per-plane array.
constexpr int kPlaneY = 0;
constexpr int kPlaneU = 1;
constexpr int kPlaneV = 2;
constexpr int kPlanes = 3;

// samplingType.
constexpr int32_t kSampling420 = 0;
constexpr int32_t kSampling422 = 1;
constexpr int32_t kSampling444 = 2;

// frameType.
constexpr int32_t kFrameI = 0;
constexpr int32_t kFrameP = 1;
constexpr int32_t kFrameR = 2;
constexpr int32_t kFrameS = 3;

// A macroblock is 16x16 luma samples; blocks are 8x8 of any plane.
constexpr int kMacroblockSide = 16;
constexpr int kBlockSide = 8;
constexpr int kBlockValues = kBlockSide * kBlockSide;

// dequantTables: 48 tables of 64 steps, three groups of 16 (one per quant level).
constexpr int kDequantTableWords = kBlockValues;
constexpr int kDequantChromaIntra = 0;  // first table of the group
constexpr int kDequantInter = 16;       // luma and chroma alike
constexpr int kDequantLumaIntra = 32;
constexpr int kDequantTables = 48;
// The first table of the group a block of the plane is quantised and rebuilt with.
inline int QuantGroupOf(int plane, bool intra) {
  if (!intra) return kDequantInter;
  return plane == kPlaneY ? kDequantLumaIntra : kDequantChromaIntra;
}

// Limits of a slice: the largest width, height and sample count.
constexpr int32_t kMaxSliceWidth = 4096;
constexpr int32_t kMaxSliceHeight = 576;
constexpr int32_t kMaxSlicePixels = kMaxPlaneSamples;
constexpr int kMaxMacroblocks = kMaxSlicePixels / (kMacroblockSide * kMacroblockSide);

// Rows filled above and below a reference's luma plane (and 4:2:2 chroma) for motion search and
// prediction; the picture margins hold this many rows of the widest slice.
constexpr int kSearchBorderRows = 31;
// Each of an encoder's two work areas (workAreas).
constexpr int32_t kWorkAreaBytes = 2228224;
// Coded frames: at most this many payload bytes; a size at or above it means "did not fit".
constexpr int32_t kMaxFrameBytes = 510000;
// Packets of a coded slice frame: slots of kPacketSlotBytes in the packet area.
constexpr int kMaxPackets = 255;
constexpr int32_t kPacketSlotBytes = 2000;
// Section-size table: one payload size per section id.
constexpr int kSectionIds = 64;
// One section with its length word: the AC and other section work buffers hold this much.
constexpr int32_t kSectionSlotBytes = 131073;

// The highest search mode of the fast path: above it come the thorough path and the coarse
// second-reference search, which only a frame with effort allowed runs.
constexpr int kEffortCappedSearchMode = 8;

// Values of a field of the context that say "not known yet".
constexpr int32_t kNoFrameType = -1;
constexpr int32_t kBufferLevelUnset = 0x12345678;
// refreshState[1] once an I frame is booked or rotated in: the refresh band starts over on the
// reference it leaves.
constexpr int32_t kRefreshAfterIFrame = 2;

// The pixel edges of a refresh band position p (in 16-sample block columns): the left edge of
// the column p falls in, the edge p rounded up to whole columns, and the depth to which the
// band covers that column.
struct RefreshEdges {
  int32_t xFloor;
  int32_t xCeil;
  int32_t y;
};

struct CSlice {
  // ---- Geometry.
  int32_t width;    // luma samples per line, a multiple of 16
  int32_t height;   // luma lines, a multiple of 16
  int32_t uvWidth;  // chroma: 4:2:0 w/2 x h/2, 4:2:2 w/2 x h, 4:4:4 w x h
  int32_t uvHeight;
  int32_t samplingType;  // kSampling*
  int32_t rgb;           // 1 when the slice carries RGB; copied into the picture descriptor
  int32_t bitDepth;      // sample depth the caller declared

  // ---- Buffers carved from the pool (SliceContext.h lists them with their sizes).
  CodecMemPool* pool;
  MvRecord* blockMap;  // one per 8x8 luma block, row stride width / 8
  // Per plane Y, U, V: one BlockRecord per 8x8 block and 64 quantised levels per block (block
  // k at level 64k), both in raster order of the plane's blocks; U and V lie behind Y in one
  // buffer each.
  BlockRecord* blockInfo[kPlanes];
  int16_t* coefPlanes[kPlanes];
  int16_t* dequantTables;  // kDequantTables x kDequantTableWords
  int16_t qmCount;         // coded scan positions of the quantiser matrix (0: no residual)
  uint16_t* quantOrMatrix;  // 64 words: OR of the quantised magnitudes, then the usage map
  uint8_t* recycleMap;      // one byte per 16x16 block, column by column
  int32_t reportedBytes;    // coded size reported to the front end
  uint8_t* frameBuffer;     // the coded frame record being written (encoder)
  int32_t* sectionSizes;    // kSectionIds payload sizes, by section id
  uint8_t* packetArea;      // kMaxPackets slots of kPacketSlotBytes
  uint8_t** packets;        // entry i: packetArea + kPacketSlotBytes i
  int32_t* packetLengths;
  int32_t packetCount;  // packets of the last packetizing
  uint8_t packetType;   // set by the front end for the send layer; the codec does not read it
  uint16_t* source[kPlanes];  // the picture to code, set by the front end before each frame

  // ---- Pictures. current is the picture being coded or decoded (after the frame: its
  // reconstruction), reference the previous reconstruction, second the one before; secondRef
  // is the second reference as prediction uses it, target the picture the frame is coded into.
  ZemlPictureSet current;
  ZemlPictureSet reference;
  ZemlPictureSet second;
  ZemlPictureSet secondRef;
  ZemlPictureSet sparePicture;  // encoder only: reserved in the memory budget
  ZemlPictureSet target;

  // ---- Place among the slices of a picture, and threads.
  int32_t sliceIndex;  // printed as "Sl#%i"
  int32_t firstRow;    // first picture row of the slice
  CSlice* prevSlice;   // neighbours, null at the ends; set by the front end
  CSlice* nextSlice;
  int32_t parallel;  // run band work on the task pool
  // Pool workers; below 2 band work runs inline. The video encoder may change it while the slice
  // codes (SetWorkers): coding reads it with Workers(), once per stage.
  int32_t workers;
  // Decoder: the record was rebuilt around lost packets. P and R frames then conceal what their
  // cut sections no longer say (prediction alone) instead of refusing the frame.
  int32_t concealLosses;
  ZemlEncoderCB* callback;  // null in the decoder

  // ---- Encoder buffers.
  int16_t* transformPlanes[kPlanes];  // one word per pixel: the analysis' transform blocks
  uint16_t* quantTables;              // 48 QuantTables of 128 words
  BlockRecord* savedBlockInfo;        // the records as the section coders read them
  uint8_t* searchPlanes8;             // two bordered 8-bit planes: budgeted, unused
  uint8_t* workAreas[2];              // kWorkAreaBytes each: [0] the motion-part coder's state
  MvRecord* clusterMap;               // one per 16x16 block, row stride width / 16
  uint8_t* mvSaveArea;                // a coded motion part kept for a re-code
  int32_t* savedSectionSizes;
  uint8_t* acBuffers[kPlanes];  // AC sections by component, kSectionSlotBytes each
  uint8_t* sectionBuffer;       // PRESENT, INTRA, QUANT, DCVAL, INTERLACE: 5 x kSectionSlotBytes
  int32_t sectionBytes;         // bytes written into sectionBuffer, kMaxFrameBytes on overflow

  // ---- Sizes of the current coded frame: the whole record, up to the end of the header, the
  // refresh section, the motion part, the quantiser matrix section, the other residual sections
  // as assembled (kMaxFrameBytes when they do not fit).
  int32_t totalBytes;
  int32_t headerBytes;
  int32_t refreshBytes;
  int32_t mvBytes;
  int32_t residualBytes;
  int32_t assembledBytes;

  // ---- Frame state.
  int32_t frameType;      // kFrame*
  int32_t prevFrameType;  // kNoFrameType at start
  int32_t refreshState[2];  // refresh band state: -1 and 0 at the start of a stream

  // ---- Refresh band of R frames (RefreshBand.h). The front end sets the three positions
  // before each frame, in 16-sample block columns: end (where the band ends in this frame),
  // start (where it ended in the previous frame: the first reference is refreshed up to it)
  // and third (where it ended before that: the second reference is refreshed up to it).
  double refreshEnd;
  double refreshStart;
  double refreshThird;
  // Recycle map index where the band ends (0 also when it reached the slice's end; -1 in a
  // new decoder, before any band) and the entries inside it.
  int32_t bandEnd;
  int32_t bandLength;
  RefreshEdges endEdges;
  RefreshEdges startEdges;
  RefreshEdges thirdEdges;

  // ---- Rate inputs and options, set by the front end (initial values: ResetRateState).
  double fps;
  int32_t filterFlags;
  int32_t minQualityI;
  int32_t minQualityP;
  int32_t qualityFloor;
  int32_t refreshMode;
  int32_t dropEnabled;
  int32_t iFrameInterval;
  int32_t rateControl;
  int32_t packetSize;
  double latency;
  int32_t bitrate;      // kbit/s, 1 kbit = 1024 bits
  int32_t bufferLevel;  // bytes of credit; kBufferLevelUnset until the first frame plans
  int32_t quality;      // quality index: larger quantises more coarsely
  int32_t searchComplexity;
  // searchEnabled 0: no motion search at all; effortAllowed 0: the processors are busy, so the
  // search stays at the fast path (at most mode 8) whatever the complexity asks. queueSlack: how
  // many frames the capture queue still has room for; interlaced: the picture is interlaced.
  int32_t searchEnabled;
  int32_t effortAllowed;
  int32_t queueSlack;
  int32_t interlaced;
  int32_t plannedQuality;
  int32_t forceIFrames;

  // ---- Rate state.
  int32_t planBits;
  int32_t recentSizes[4];  // oldest first
  int32_t skipRun;
  int32_t lastIQuality;
  int32_t lastISize;
  int32_t lastPQuality;
  int32_t lastPSize;
  int32_t iOverflowQuality;
  int32_t pOverflowQuality;
  int32_t overflowHold;
  int32_t overflowLevel;
  int32_t prevAssembled;
  int32_t passQuality;
  int32_t overPlan;
  int32_t avgQuality;
  int64_t qualitySum;
  int32_t longIFrames;
  int32_t qualityCount;
  int32_t framesSinceI;
  int32_t passLimit;
  int32_t fastMotionState;
  int32_t frameNumber;
  int32_t iCount;
  int32_t interCount;
  int32_t lastWasI;
  int32_t prevLastWasI;
  // Statistics for the front end.
  int64_t qualitySumAll;
  int64_t qualitySumI;
  int64_t qualitySumP;
  int64_t sizeSumI;
  int64_t sizeSumP;
  int64_t bitsSum;  // bits coded, 16 per frame included

  // ---- Adaptive quantisation: the mean block activity of this and of the previous frame.
  int32_t meanActivity;
  int32_t prevMeanActivity;

  // ---- Block analysis and adaptive quantisation (BlockAnalysis.h; initial values:
  // ResetAnalysisState).
  int32_t residualPotential;  // the largest residual in bytes that the overflow rules accept
  int32_t NewBl;              // percentage of intra blocks of the last analysed frame
  int32_t maxQuality;         // cap of the first frame's quality rescale
  int32_t minQuantLevel;      // the range of the macroblock quant levels
  int32_t maxQuantLevel;
  int32_t fieldSwitches[2];   // luma pairs may take the field transform while both are non-zero
  int32_t sceneCheck;         // the analysis may ask for an I frame at a scene change

  // ---- Quantiser of the current frame and its coefficient sections (QuantLevels.h,
  // QmatrixSection.h, AcCoding.h). InterQ and IntraQ: the base step and the intra DC base the
  // tables were built from, which QMATRIX carries. acBytes: the AC section of each component in
  // acBuffers, length word included.
  int32_t InterQ;
  int32_t IntraQ;
  int32_t acBytes[kPlanes];

  // ---- Stop requests. overflowFlag asks the slice's loops to stop at the next block or row: a
  // section coder raises it on overflow, RequestSkipFrame from the video encoder thread; the
  // frame driver clears it before each coding attempt. skipRequest makes the driver code an S
  // frame. Relaxed: the words carry no data with them, they only have to be seen in a loop.
  std::atomic<int32_t> overflowFlag;
  std::atomic<int32_t> skipRequest;

  // ---- Motion part (codec/motion/MotionPart.h). mvPass: which search wrote the maps last, and
  // so which coder codes them: 0 (or less) the coarse 8x8 pass, the regular coder on blockMap;
  // 1 the 16x16 block search and 2 the 32-row band search, the clustered coder on clusterMap
  // (2 without its 32x32 merging). mvSavedLength: the part kept in mvSaveArea, with its section
  // sizes in savedSectionSizes. mvStats: written by the clustered coder, the coded blocks and
  // the mean |x1 - kMvZero| and |y1 - kMvZero| over them, in half samples.
  int32_t mvPass;
  int32_t mvSavedLength;
  int32_t mvStats[3];

  // ---- Motion search (codec/motion/MotionSearch.h). searchFlags: the kSearch* features of the
  // frame's passes, set by SetSearchMode from searchComplexity. The six allow* switches let the
  // mode turn on their flags (fieldMotion gates the field choice as well); all are 1 after
  // InitEncoderSlice. overlapPrediction: a one-worker slice predicts each block as the 16x16
  // search leaves it. forceCoarse and forceBand32 run those passes whatever the rate.
  uint32_t searchFlags;
  int32_t fieldMotion;
  int32_t allowFieldChoice;  // 0x8
  int32_t allowMeanRemoved;  // 0x10
  int32_t allowSecondRef;    // 0x20, and 0x200
  int32_t allowBiPred;       // 0x40
  int32_t allowBand32;       // 0x80
  int32_t allowThorough;     // 0x100
  int32_t overlapPrediction;
  int32_t forceCoarse;
  int32_t forceBand32;
  // Turns a search-complexity number into searchFlags.
  void SetSearchMode(int mode);
  // The mode a frame searches with: 0 while search is disabled, else searchComplexity, at most
  // kEffortCappedSearchMode while the effort is not allowed.
  int FrameSearchMode() const;

  // ---- Fast-motion episodes (codec/coding/driver/SliceFrame.h). mvSizeAverage: the running mean of
  // the motion part's size; the saved* fields: the rate state kept when the last episode ended,
  // put back when the next begins.
  int32_t mvSizeAverage;
  int32_t savedQuality;
  int32_t savedLastPQuality;
  int32_t savedLastPSize;
  int32_t savedPOverflowQuality;
  int32_t savedRecentSizes[4];

  // ---- Options.
  int32_t singlePass;
  int32_t psnrOn;
  double mvPsnr;
  double residualPsnr;
  int32_t checksumOn;
  uint32_t checksum;
  int32_t testMode;

  // ---- Rate control (RateControl.h holds the calls that are not members).
  // Plans the next frame: planBits and quality (returned, at least 0). An S frame keeps both.
  int PlanRate();
  // After a coding pass: 0 accept, 3 code the residual again at the raised quality, 1 code an
  // I frame, 4 drop the frame (code an S frame).
  int HandleOverflow();
  // Books a frame whose passes ran out; the frame is booked again after the picture.
  void UpdateFrameStats();

  // ---- Block analysis and residual quantisation (BlockAnalysis.h).
  // Before quantisation: the residual potential, the analysis of every block (records,
  // transform blocks), the mean activity, NewBl and the first frame's quality (unless
  // singlePass, whose index is the caller's). Returns 1 when a P or R frame should rather be
  // coded as an I frame.
  int PlanQuality();
  // Analyses the block rows [firstRow, endRow) of the band's plane (luma rows in pairs) and
  // returns their intra blocks; luma adds to the activity sums (squareSum may be null).
  int AnalyseActivity(const AnalysisBand& band, int firstRow, int endRow, int32_t* activitySum, int64_t* squareSum);
  // Task body of the quantisation (ResidualQuantization.h): the quant level of every macroblock
  // of the task's rows and the levels, class and DC of every coded block; ORs the magnitudes
  // into the task's accumulator. Returns 0.
  int QuantizeResidual(const QuantTask& task);

  int PlaneWidth(int plane) const { return plane == kPlaneY ? width : uvWidth; }
  int PlaneHeight(int plane) const { return plane == kPlaneY ? height : uvHeight; }
  int BlocksPerRow(int plane) const { return PlaneWidth(plane) / kBlockSide; }
  int BlockRows(int plane) const { return PlaneHeight(plane) / kBlockSide; }
  int BlockCount(int plane) const { return BlocksPerRow(plane) * BlockRows(plane); }
  // The block records of all three planes, as blockInfo holds them.
  size_t RecordCount() const { return size_t(BlockCount(kPlaneY)) + 2 * size_t(BlockCount(kPlaneU)); }
  int MacroblockColumns() const { return width / kMacroblockSide; }
  int MacroblockRows() const { return height / kMacroblockSide; }
  // Refresh class (0..3) of a macroblock from the recycle map.
  int RecycleClass(int macroblockRow, int macroblockColumn) const {
    return recycleMap[macroblockColumn * MacroblockRows() + macroblockRow] & 3;
  }
  // Relaxed: a new count only has to be seen by the next stage; it carries no data with it.
  int Workers() const {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(workers)).load(std::memory_order_relaxed);
  }
  void SetWorkers(int count) { std::atomic_ref<int32_t>(workers).store(count, std::memory_order_relaxed); }
  bool StopRequested() const { return overflowFlag.load(std::memory_order_relaxed) != 0; }
  // The refresh limits a candidate position of the motion search is held against: the start
  // edges for the first reference (0), the third edges for the second.
  const RefreshEdges& RefreshLimits(int reference) const { return reference == 0 ? startEdges : thirdEdges; }

  // ---- Refresh band (RefreshBand.h).
  // Rebuilds recycleMap and the band fields for the frame being coded; returns 0.
  int UpdateRecycleMap();
  // In an R frame writes the 7-byte RECYCLE section at destination and enters its payload size
  // in sectionSizes; returns the bytes written (0 in other frames), kept in refreshBytes.
  int WriteRecycleSection(uint8_t* destination);

  // ---- Motion-compensated prediction (MotionCompensation.h), from reference and secondRef.
  // One block of the map at block column col and block row row, all planes.
  void PredictBlock(const MvRecord* record, int col, int row, const ZemlPictureSet& destination) const;
  // Block rows [firstRow, endRow) of the map, all planes; stops before a row once the slice is
  // asked to stop. Returns 0.
  int PredictBlockRows(const MvRecord* map, int firstRow, int endRow, const ZemlPictureSet& destination) const;
  // The same for one plane: type 0 Y, 1 U, 2 V; any other type does nothing. Returns 0.
  int PredictBlockRowsOfType(const MvRecord* map, int firstRow, int endRow, const ZemlPictureSet& destination,
                             int type) const;

  // ---- Reference borders of motion search and prediction (codec/motion/SearchPlanes.cpp).
  // Fills the kSearchBorderRows rows above and below reference's luma plane from the
  // neighbouring slices' reference luma (a neighbour at least that tall and as wide) or by
  // mirroring about the edge row, and, when reference has a search plane, rebuilds it from the
  // luma with its border rows.
  void PrepareSearchPlanes();
  // Fills the border rows above and below two chroma planes of reference (u, v): 31 rows in
  // 4:2:2, else 15, from the neighbouring slices' reference chroma or by mirroring.
  void ExtendReferenceBorders(uint16_t* u, uint16_t* v);

  // ---- Motion part (codec/motion/MotionPart.h).
  // Prediction of the whole slice from blockMap into current, and EncodeMvPartAuto at output:
  // on two pool tasks when parallel is set, else one after the other. Returns the coder's result.
  int32_t EncodeMvPartThreaded(uint8_t* output);
  // PredictSliceBlocks over blockMap into current. Returns 0.
  int PredictAllBlocks();
  // Keeps a copy of a coded motion part and its section sizes; returns length, or 0 (nothing
  // kept) for a coder's result that says the part did not fit.
  int32_t SaveMvPart(const uint8_t* part, int32_t length);
  // Writes the kept part to destination, puts its section sizes back, rebuilds blockMap from
  // clusterMap and sets mvPass to 1; returns the kept length.
  int32_t RestoreMvPart(uint8_t* destination);
  // Expands every merged group of blockMap into its records; in two pool tasks when useTasks is
  // set and there are two workers or more. Returns 0.
  int BuildBlockMapAll(int useTasks);
  // Resets to no motion every group of blockMap whose luma blocks are mostly intra; returns how
  // many groups it reset.
  int ZeroIntraGroups();
  // Diagnostic: 0 when every vector of blockMap stays within reach of the picture's margins,
  // else 1 after printing the first that does not.
  int CheckVectorReach() const;

  // Carve the buffers of a context from pool: those of every context (with the 8-bit search
  // planes of the three pictures when motionPlanes is set), and those of an encoder. False
  // when any carving failed.
  bool AllocCommonBuffers(int motionPlanes);
  bool AllocEncoderBuffers();

  // Reads the side sections of a P or R frame (PRESENT, INTRA, QUANT, DCVAL, INTERLACE) or of
  // an I frame (QUANT, DCVAL, INTERLACE) from sections, which holds bytesLeft bytes up to the
  // end of the frame record, into the block records of the three planes at records (Y, with U
  // and V behind it as in blockInfo). frameType, the geometry and recycleMap must be set.
  // Returns the bytes of these sections, or 0 after logging the section that is damaged.
  int DecodeSections(const uint8_t* sections, int32_t bytesLeft, BlockRecord* records);
  // The records of a frame without residual: every record of blockInfo not coded, frame
  // transformed, with its macroblock's refresh class and nothing else.
  void ResetBlockRecords();

  // Rebuilds the blocks of macroblock rows [firstRow, endRow) of one plane (kPlane*) into
  // destination (stride: the plane's width) from the plane's records and levels: coded blocks
  // are dequantised, inverse transformed and put (intra) or added (inter) with clipping; in an
  // I frame every block is rebuilt as intra. In the other frame types an uncoded block keeps
  // the prediction in destination and its record loses its Quant, unless clearUncoded is
  // false: then the records are only read, and ClearUncodedQuant does that part once no other
  // task reads them any more. Stops after the block at which overflowFlag is seen set. Returns
  // 0. Each plane may be rebuilt on its own thread at the same time as the others.
  int ReconstructPlane(int plane, uint16_t* destination, int firstRow, int endRow, bool clearUncoded = true);
  // In P and R frames: clears Quant of every record of blockInfo that is not coded.
  void ClearUncodedQuant();

  // ---- Quantiser and coefficient coding.
  // The usage map of quantOrMatrix once it holds 0, 1 or -1 per scan position.
  int16_t* UsageMap() const { return reinterpret_cast<int16_t*>(quantOrMatrix); }
  // The quantiser of the frame, once rate planning has set quality: clears quantOrMatrix, takes
  // the base step and intra DC base from quality, bitDepth and frameType, and builds the
  // dequantisation matrices and, in an encoder, the quantiser tables with their dead zones
  // (overflowLevel raises them at the coarsest qualities); an encoder then quantises the blocks
  // of PlanQuality's analysis (ResidualQuantization.h), leaving the OR of the levels' magnitudes
  // in quantOrMatrix. Returns 0.
  int SetupQuantMatrix();
  // The AC positions of all 48 dequantisation matrices and, when quantArea (48 QuantTables) is
  // given, of the quantiser tables, for base step d and intra DC base e (0..255), which are
  // kept in InterQ and IntraQ. A quantiser's thresholds only rise: they start as the caller
  // left them.
  void BuildQuantLevels(int d, int e, uint16_t* quantArea);
  // The DC position of all 48 matrices and, with quantArea, of the quantiser tables; the chroma
  // step depends on frameType.
  void SetQuantStep(int d, int e, uint16_t* quantArea);
  // Writes the QMATRIX section (length word and payload) for the first count (0..64) scan
  // positions of the usage map at destination, rewriting the map's entries 1..count-1 to 0, 1
  // or -1 as the AC coders read them. Returns the section's size, kept in residualBytes (with
  // its payload size in sectionSizes when there is a table), or kMaxFrameBytes, with nothing
  // written, when it does not fit its 64-byte payload.
  int32_t WriteQmatrixSection(int count, uint8_t* destination);
  // Decodes the AC parts of one component's blocks from the component's AC section, in coding
  // order, for luma block rows [firstRow, endRow) (luma by macroblock rows, the rows of 4:2:0
  // chroma halved): every block of an I frame, the Active blocks of the others. Each block gets
  // its stored_dc and decoded levels and its Bsize. False when a block is damaged (a magnitude
  // longer than any level); the rows decoded until then are kept.
  bool DecodeAcRows(CBinDecoder& decoder, int component, int firstRow, int endRow);
  bool DecodeAcPlane(CBinDecoder& decoder, int component);

  // Mirror the three lines next to an edge of a plane about the edge line into the margin of
  // the destination: lines -1..-3 from 1..3, lines h..h+2 from h-2..h-4. Source and destination
  // may be the same picture. PadReference does all three bottoms, then all three tops; the
  // others one edge of one plane, and nothing for a plane number outside 0..2.
  void PadReference(const ZemlPictureSet& source, const ZemlPictureSet& destination) const;
  void PadTopBorder(const ZemlPictureSet& source, const ZemlPictureSet& destination, int plane) const;
  void PadBottomBorder(const ZemlPictureSet& source, const ZemlPictureSet& destination, int plane) const;

  // ---- The frame driver (SliceFrame.h).
  // Appends the other residual sections and the AC sections (AC_V, AC_U, AC_Y) at
  // writePosition when status is 0 and all fit the record, and books their payload sizes;
  // returns their bytes, or kMaxFrameBytes with nothing copied.
  int32_t CheckFrameAssembly(uint8_t* writePosition, int status);
  // PSNR of a picture against source over the slice's planes: infinity for equal pictures.
  double ComputePsnr(const ZemlPictureSet& picture) const;

  // ---- Decoding (SliceDecoding.h). The record holds its L + 4 bytes.
  // Parses the frame header into frameType; a size, sampling type or colour flag other than the
  // slice's rebuilds the slice (InitDecoderSlice). Returns the header's end (the offset of the
  // first section), or 0 after logging "Bad header of frame" or "Incompatible parameters, err %i".
  int ParseFrameStart(const uint8_t* record, int samplingType, int colour);
  // Sizes the slice for the record: -10 a length outside 3..509999, -11 a header that does not
  // parse, else InitDecoderSlice's result.
  int InitFromFrameHeader(const uint8_t* record, int samplingType, int colour, int keepState);
  // Diagnostic: decodes the side sections into decoded (room for every record of the slice)
  // and compares them with the encoder's records, logging each difference; returns the number
  // of differing blocks (0 when N is 0).
  int VerifyDecodedBlocks(const uint8_t* sections, int32_t bytesLeft, BlockRecord* decoded,
                          const BlockRecord* encoderRecords);
};

}  // namespace zeml5
