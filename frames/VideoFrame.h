// The picture record of the encoder (CVideoFrame), the plane layout of its planar frames and
// the views that hand a band or a rectangle of a frame around without copying.
//
// A frame is a plain record: no constructor allocates, no destructor frees. It owns its block
// when, and only when, both buffer and bufferSize are non-zero; whoever holds a frame calls
// FreeBuffer before dropping it (and on the field-mode set when that owns a block). A frame
// has no lock: its owner serialises allocation and layout changes, and the threads that get
// views of it write disjoint rows and must not outlive it.
//
// Planar layout ("PLAN"): Y, then U and V (Cb and Cr, or B and R for the RGB model, whose G is
// in Y), then A when the format has alpha; each plane starts 32-byte aligned and takes a
// multiple of 32 bytes. Samples are bytes up to 8 bits, else 16-bit words, low byte first.
// Sizes and offsets are computed in 64 bits and saturate, so a format too large for memory
// fails to allocate instead of wrapping.
//
// Sizes and origins travel as one 64-bit word each: width (or x) in the low half, height (or
// y) in the high half (FrameSize, FramePoint).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/VideoFormat.h"
#include "frames/VideoPack.h"

constexpr uint64_t FrameSize(uint32_t width, uint32_t height) { return uint64_t(height) << 32 | width; }
constexpr uint64_t FramePoint(uint32_t x, uint32_t y) { return uint64_t(y) << 32 | x; }

// One plane set: the geometry, the plane pointers and the block that holds them. A missing
// plane is null; a packed picture has only planeY.
struct VideoPlaneSet {
  uint64_t rowBytes = 0;      // bytes of picture data in a luma (or packed) row
  uint64_t stride = 0;        // bytes from one luma (or packed, or alpha) row to the next
  uint64_t lines = 0;         // luma rows laid out
  uint64_t chromaStride = 0;  // bytes from one chroma row to the next
  uint8_t* planeY = nullptr;
  uint8_t* planeU = nullptr;  // Cb, or B for RGB
  uint8_t* planeV = nullptr;  // Cr, or R for RGB
  uint8_t* planeA = nullptr;
  void* buffer = nullptr;     // the block, or a keep-alive object of the capture device
  uint64_t bufferSize = 0;

  bool OwnsBuffer() const { return buffer != nullptr && bufferSize != 0; }
  // Clears the geometry and the plane pointers; the block stays.
  void ClearGeometry() {
    rowBytes = stride = lines = chromaStride = 0;
    planeY = planeU = planeV = planeA = nullptr;
  }
};

// The part that frames and views share: a plane set with the format of what it shows.
struct CVideoPlanes : VideoPlaneSet {
  VideoFrameFormat format;
};

struct CVideoFrameView;
// A fixed-width font of one height (frames/FrameDrawing.cpp).
struct FrameFont;

// A plane pointer moved by a byte count; a missing plane stays missing.
inline uint8_t* PlaneOffset(uint8_t* plane, uint64_t byteCount) { return plane ? plane + byteCount : nullptr; }

// Black for fills: luma (and alpha) 16 << (bits - 8) for narrow or unknown range, 0 for full
// range; chroma 128 << (bits - 8) for YCC, the luma value for RGB.
struct BlackLevels {
  uint16_t luma;
  uint16_t chroma;
};
BlackLevels FrameBlackLevels(const VideoFrameFormat& format);

// Where the planes of a planar format go in a block that starts at blockAddress, for rows of
// rowWidth samples (the format's width, or wider for aligned frames) and the format's height.
// Offsets count from the block's start; end is the bytes of the block the layout takes.
struct PlaneLayout {
  uint64_t stride;        // rowWidth x bytes: luma and alpha rows
  uint64_t chromaStride;  // rowWidth (or rowWidth / 2) x bytes
  uint64_t chromaRows;
  uint64_t lumaBytes;     // stride x height, rounded up to 32
  uint64_t chromaBytes;   // chromaStride x chromaRows, rounded up to 32
  uint64_t offsetY, offsetU, offsetV, offsetA;  // offsetA only with alpha
  uint64_t end;
};
PlaneLayout ComputePlaneLayout(const VideoFrameFormat& format, uint64_t rowWidth, uintptr_t blockAddress);

struct CVideoFrame : CVideoPlanes {
  // The field-mode set: the second field of an interlaced picture stored as two fields, or a
  // second packed picture of a capture device (AttachPacked). In use when the format is
  // interlaced and field2.lines is not 0.
  VideoPlaneSet field2;
  VideoPack pack = 0;  // "PLAN" for the program's planar frames, 0 when unset

  // ---- Layout and allocation. Operations that lay planes out give true only when every
  // plane fits in its block; a zero width or height is refused with a log line and leaves the
  // frame as it was.

  // Lays the frame's format out in the block (rows of format.width samples) after clearing the
  // geometry and plane pointers; with fill, each plane is filled black once placed. The frame
  // takes the block as its own when size is not 0 (FreeBuffer gives it to AlignedFree). A
  // block too small keeps the planes placed so far and gives false.
  bool SetPlanes(void* block, uint64_t size, bool fill);
  bool SetFormatAndPlanes(const VideoFrameFormat& newFormat, void* block, uint64_t size, bool fill);
  // Makes the set own a block of at least n bytes: a large enough owned block stays, a smaller
  // one is released first. False only when the allocation fails.
  bool Reserve(uint64_t n) { return Reserve(*this, n); }
  static bool Reserve(VideoPlaneSet& set, uint64_t n);
  // Releases an owned block and nulls the set's plane pointers into it; a set that does not
  // own its block is left alone. The main set's release leaves the field-mode set alone.
  void FreeBuffer() { FreeBuffer(*this); }
  static void FreeBuffer(VideoPlaneSet& set);
  // Takes the format and lays it out in an owned block of format.BufferSize() bytes, reusing a
  // large enough block. pack and the field-mode set stay.
  bool Realloc(const VideoFrameFormat& newFormat, bool fill);
  bool Alloc(bool fill);
  // Rebuilds the whole record: the format, pack "PLAN", no field-mode set, planes laid out with
  // rows of rowWidth samples in the block (taken as the frame's own). Owned blocks other than
  // this one are released first.
  bool InitInBuffer(const VideoFrameFormat& newFormat, void* block, uint64_t size, uint64_t rowWidth,
                    bool fill);
  // A "PLAN" frame in an owned block (reused when large enough).
  bool AllocPlanar(const VideoFrameFormat& newFormat, bool fill);
  // The same with width and height rounded up to multiples of 16 (stride and lines follow the
  // rounded size); the format keeps the nominal width and height.
  bool AllocPlanarAligned(const VideoFrameFormat& newFormat, bool fill);

  // Makes the record describe a packed picture owned elsewhere: the format, pack, stride and
  // row bytes, lines = height, planeY = data. The capture devices pass their keep-alive object
  // as block with size 0, so the frame never frees it. Owned blocks of the record are released
  // first.
  static void Wrap(CVideoFrame* record, const VideoFrameFormat& newFormat, VideoPack newPack, uint8_t* data,
                   int32_t newStride, int32_t newRowBytes, void* block, uint64_t blockSize);
  // Records a second packed picture as the field-mode set (field2.lines = format.height).
  void AttachPacked(uint8_t* picture, int32_t pictureStride, int32_t pictureRowBytes, void* block,
                    uint64_t blockSize);

  // Full-range black in the present planes whatever the range: Y and A 0, U and V mid-grey
  // (1 << (bits - 1)) for YCC, 0 for RGB.
  void ClearPlanes();
  // Copies a rectangle of size (w, h) of the source's planes to position (x, y) of this frame,
  // cut at this frame's edges; an origin at or past an edge copies nothing. Alpha only when
  // both have it; chroma at the sampling's scale.
  void PasteFrom(const CVideoPlanes& source, uint64_t size, uint64_t position);

  // ---- Lines, aware of field mode: line n is line n / 2 of the first field (even n) or of
  // the second (odd n). 4:2:0 chroma rows are shared by both fields.
  bool InFieldMode() const { return format.interlaced != 0 && field2.lines != 0; }
  uint8_t* LumaLine(uint64_t n) const;
  uint8_t* ChromaLineU(uint64_t n) const;
  uint8_t* ChromaLineV(uint64_t n) const;
  uint8_t* AlphaLine(uint64_t n) const;
  // Bytes between two consecutive lines of one field.
  uint64_t FieldLineStep() const;

  // Turns an interleaved interlaced frame into field mode in place (the second field's planes
  // start a row in, strides double) and back. The first field takes the odd line of an odd
  // count. Refused (false) for frames that are not interlaced, have a field-mode block or no
  // pack; SplitFields also for fewer than two lines, JoinFields when the fields are not
  // interleaved in one block.
  bool SplitFields();
  bool JoinFields();

  // ---- Views. A view's origin and size are cut to its parent: nothing reaches past the
  // parent's edges, and an origin at or past an edge gives an empty view (0 x 0, no planes).

  // Size and place only: the parent's format with the view's size, the parent's size and the
  // origin. Plane geometry and pointers are not written.
  static void MakeView(CVideoFrameView* view, const CVideoPlanes& parent, uint64_t size, uint64_t origin);
  // MakeView plus the plane pointers into the parent and its strides; owns nothing.
  static void MakeSliceView(CVideoFrameView* view, const CVideoPlanes& parent, uint64_t size, uint64_t origin);
  // Cuts the view's size (and lines) to its recorded parent size.
  static void ClampView(CVideoFrameView* view);
  // "[1920x1080/0:136]-1080p50": parent size, origin and the view's mode text; returns the
  // length of both parts, or -1 for a null buffer or size 0.
  static int DescribeView(const CVideoFrameView& view, char* buffer, size_t size);
  // Cuts the parent into horizontal bands of equal height, a multiple of the alignment (at
  // least 2 for 4:2:0, at least 1 otherwise), the last band taking the rest. Writes up to
  // count views and returns how many it made (count itself when count <= 0; 0 for height 0).
  static int SplitSlices(const CVideoPlanes& parent, CVideoFrameView* views, int count, int alignment);

  // ---- Drawing into the planes (frames/FrameDrawing.h has the callers' forms). Colours come in
  // plane order, one value per plane, stored as given (12-bit frames take 12-bit values); an
  // opacity below 1 blends. Everything is clipped to the planes.
  // Fills the rectangle with the corners (x0, y0) and (x1, y1), both included, given in either
  // order; chroma at the sampling's scale, x (and for 4:2:0 y) rounded down to even first.
  void DrawRect8(int x0, int y0, int x1, int y1, const uint16_t planeColour[3], double opacity);
  void DrawRect16(int x0, int y0, int x1, int y1, const uint16_t planeColour[3], double opacity);
  // Draws the text with its top-left corner at (x, y) in the font, in every plane (chroma at the
  // sampling's scale, the same glyphs); with a background every glyph cell is filled first.
  void DrawText8(int x, int y, int fontHeight, const char* text, const uint16_t planeColour[3], double opacity,
                 const uint16_t* planeBackground, const FrameFont& font);
  void DrawText16(int x, int y, int fontHeight, const char* text, const uint16_t planeColour[3], double opacity,
                  const uint16_t* planeBackground, const FrameFont& font);
};

// A window onto another frame that owns nothing (buffer and bufferSize are 0).
struct CVideoFrameView : CVideoPlanes {
  uint32_t parentWidth = 0;
  uint32_t parentHeight = 0;
  uint32_t originX = 0;
  uint32_t originY = 0;
};
