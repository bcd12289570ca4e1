/*
 * Draws boxes and text into frame memory by wrapping it as CImg images that share the memory. The
 * planar functions reorder the colour and choose the 8-bit or 16-bit CVideoFrame method by depth,
 * which visits each plane through ForEachPlane. The grid functions first turn a column and line
 * into pixels with LayTextLine and draw nothing when it refuses. The 32-bit functions skip the
 * plane loop and draw straight into the first plane. CImg work runs inside Guarded, which logs a
 * failure instead of passing it on.
 */
#include "frames/FrameDrawing.h"

// Both macros configure CImg and must come before its include: no window support, so no display
// library is needed, and no messages printed by CImg itself.
#define cimg_display 0
#define cimg_verbosity 0
#include <CImg.h>

#include <algorithm>
#include <utility>

#include "framework/Logger.h"
#include "framework/system/SystemStrings.h"
#include "frames/VideoFrame.h"

// The built-in font of one height with fixed width, in bytes and widened to 16 and 32 bits.
struct FrameFont {
  // Keeps a reference to the list CImg holds, not a copy. The false asks for the fixed-width
  // variant, which the cell arithmetic of LayTextLine relies on.
  explicit FrameFont(int height) : bytes(cimg_library::CImgList<uint8_t>::font(unsigned(height), false)) {}
  const cimg_library::CImgList<uint8_t>& bytes;
};

namespace {

constexpr const char* kTag = "DRAW";

using cimg_library::CImg;
using cimg_library::CImgList;

// A plane wrapped without copying: width its stride in samples, height its rows.
template <typename Sample>
CImg<Sample> SharedPlane(uint8_t* plane, uint64_t stride, uint64_t rows) {
  // The final true makes the image share the memory, so drawing changes the frame directly. CImg
  // expects rows without gaps, so the image is as wide as the stride: 3840 bytes of 16-bit samples
  // give 1920. Clipping therefore happens at the stride, not at the visible width.
  return CImg<Sample>(reinterpret_cast<Sample*>(plane), unsigned(stride / sizeof(Sample)), unsigned(rows), 1, 1, true);
}

// The three planes of a frame with the scale of each one's coordinates.
struct PlaneOf {
  uint8_t* plane;
  uint64_t stride;
  uint64_t rows;
  int shiftX;
  int shiftY;
};

// A shift of 1 halves a coordinate and 0 keeps it, so callers treat all planes alike. In 4:2:0,
// 1080 lines give 540 chroma rows.
void FramePlanes(const CVideoFrame& frame, PlaneOf planes[3]) {
  const int sampling = frame.format.sampling;
  const int shiftX = ChromaHalfWidth(sampling) ? 1 : 0;
  const int shiftY = ChromaHalfHeight(sampling) ? 1 : 0;
  const uint64_t chromaRows = frame.lines >> shiftY;
  planes[0] = {frame.planeY, frame.stride, frame.lines, 0, 0};
  planes[1] = {frame.planeU, frame.chromaStride, chromaRows, shiftX, shiftY};
  planes[2] = {frame.planeV, frame.chromaStride, chromaRows, shiftX, shiftY};
}

// Even coordinates where the chroma is subsampled: x for 4:2:2 and 4:2:0, y for 4:2:0.
int EvenX(const CVideoFrame& frame, int x) { return ChromaHalfWidth(frame.format.sampling) ? x & ~1 : x; }
// Rounding down before the shift makes luma start where its chroma sample starts: y 7 becomes 6,
// which is chroma row 3.
int EvenY(const CVideoFrame& frame, int y) { return ChromaHalfHeight(frame.format.sampling) ? y & ~1 : y; }

// Calls draw(image, value, plane) for each present plane wrapped as an image, with its colour.
template <typename Sample, typename Draw>
void ForEachPlane(CVideoFrame& frame, const uint16_t planeColour[3], Draw draw) {
  PlaneOf planes[3];
  FramePlanes(frame, planes);
  for (int p = 0; p < 3; ++p) {
    // A frame may lack planes; those present are still drawn.
    if (!planes[p].plane) continue;
    CImg<Sample> image = SharedPlane<Sample>(planes[p].plane, planes[p].stride, planes[p].rows);
    draw(image, Sample(planeColour[p]), planes[p], p);
  }
}

template <typename Sample>
void DrawRect(CVideoFrame& frame, int x0, int y0, int x1, int y1, const uint16_t planeColour[3], double opacity) {
  // Corners may come in either order. They are sorted first, then rounded: x from 9 to 5 on a
  // 4:2:2 frame becomes 4 to 8 in luma and 2 to 4 in chroma.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = EvenX(frame, x0), x1 = EvenX(frame, x1), y0 = EvenY(frame, y0), y1 = EvenY(frame, y1);
  ForEachPlane<Sample>(frame, planeColour, [&](CImg<Sample>& image, Sample value, const PlaneOf& plane, int) {
    // CImg reads one colour value per channel. Each wrapped plane has a single channel, so the
    // address of one value is enough.
    image.draw_rectangle(x0 >> plane.shiftX, y0 >> plane.shiftY, x1 >> plane.shiftX, y1 >> plane.shiftY, &value,
                         float(opacity));
  });
}

template <typename Sample, typename FontSample>
void DrawText(CVideoFrame& frame, int x, int y, const char* text, const uint16_t planeColour[3], double opacity,
              const uint16_t* planeBackground, const CImgList<FontSample>& font) {
  x = EvenX(frame, x), y = EvenY(frame, y);
  ForEachPlane<Sample>(frame, planeColour, [&](CImg<Sample>& image, Sample value, const PlaneOf& plane, int p) {
    // The zero is only a filler: without a background a null pointer is passed, which leaves the
    // pixels around the glyphs as they were.
    const Sample background = planeBackground ? Sample(planeBackground[p]) : Sample(0);
    // The text goes in as an argument of "%s", never as a format.
    image.draw_text(x >> plane.shiftX, y >> plane.shiftY, "%s", &value, planeBackground ? &background : nullptr,
                    float(opacity), &font, text);
  });
}

// Red, green, blue into plane order: green (Y), blue (Cb), red (Cr).
void ToPlaneOrder(const uint16_t colour[3], uint16_t planeColour[3]) {
  // A colour of red 1, green 2, blue 3 becomes 2, 3, 1.
  planeColour[0] = colour[1];
  planeColour[1] = colour[2];
  planeColour[2] = colour[0];
}

// CImg reports misuse by exceptions; none leaves this unit.
template <typename Body>
void Guarded(const char* what, Body body) {
  // CImg's exceptions derive from std::exception, as does a failed allocation. Nothing is undone:
  // planes drawn before the failure keep their new pixels.
  try {
    body();
  } catch (const std::exception& error) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "%s failed: %s", what, error.what());
  }
}

// Where line `line` of `lines` starts and its font height; false when nothing is drawn.
bool LayTextLine(const CVideoFrame& frame, int column, int line, int lines, const char* text, int* x, int* y,
                 int* fontHeight) {
  // Refusing lines of 0 or below also protects the division that gives the font height.
  if (frame.format.sampling != 2 || !text || lines <= 0) return false;
  const int n = int(linemax(text));
  if (n <= 0) return false;
  const int width = int(frame.format.width);
  const int fh = int(frame.format.height) / lines;
  // More lines than pixel rows give a height of 0, for which there is no font.
  if (fh <= 0) return false;
  const int gap = fh < 64 ? 1 : fh <= 127 ? 2 : 3;
  // At 1920 x 1080 with 40 lines, fh is 27, the gap 1 and cw = int(21.9375 + 1) = 22.
  const int cw = int(fh * 0.8125 + gap);
  // The last column needs no gap after it, hence width + gap: 1921 / 22 = 87 columns. The test
  // below keeps the modulo from dividing by 0 when a cell is wider than the frame.
  const int columns = (width + gap) / cw;
  if (columns <= 0) return false;
  const int margin = (width % columns) / 2;
  // Continuing the example, 1920 mod 87 is 6 and the margin 3. Ten characters start at 960 - 219 /
  // 2 = 851 centred, at 1920 + 1 + 3 - 6 - 220 = 1698 aligned right, and at 223 from column 10.
  // Other negative columns start left of the margin.
  if (column == -1000) {
    *x = width / 2 - (n * cw - gap) / 2;
  } else if (column == -2000) {
    *x = width + gap + margin - width % columns - n * cw;
  } else {
    *x = margin + column * cw;
  }
  *y = line * fh;
  *fontHeight = fh;
  // The three results are written only on this path; after false they keep the caller's values.
  return true;
}

bool Packed32Frame(const CVideoFrame& frame) { return frame.format.sampling == 2 && frame.planeY; }

CImg<uint32_t> Packed32Image(const CVideoFrame& frame) {
  // Rows are taken as width x 4 bytes apart, 7680 at width 1920. The stride is not consulted, so
  // the pixels must be stored without padding between rows.
  return CImg<uint32_t>(reinterpret_cast<uint32_t*>(frame.planeY), frame.format.width, unsigned(frame.lines), 1, 1,
                        true);
}

}  // namespace

void CVideoFrame::DrawRect8(int x0, int y0, int x1, int y1, const uint16_t planeColour[3], double opacity) {
  // The box methods differ only in sample type, which must match the frame's depth; FrameDrawBox
  // makes that choice.
  Guarded("box", [&] { DrawRect<uint8_t>(*this, x0, y0, x1, y1, planeColour, opacity); });
}

void CVideoFrame::DrawRect16(int x0, int y0, int x1, int y1, const uint16_t planeColour[3], double opacity) {
  Guarded("box", [&] { DrawRect<uint16_t>(*this, x0, y0, x1, y1, planeColour, opacity); });
}

// The height parameter has no name because the font passed in already has its size.
void CVideoFrame::DrawText8(int x, int y, int, const char* text, const uint16_t planeColour[3], double opacity,
                            const uint16_t* planeBackground, const FrameFont& font) {
  Guarded("text", [&] { DrawText<uint8_t>(*this, x, y, text, planeColour, opacity, planeBackground, font.bytes); });
}

void CVideoFrame::DrawText16(int x, int y, int, const char* text, const uint16_t planeColour[3], double opacity,
                             const uint16_t* planeBackground, const FrameFont& font) {
  Guarded("text", [&] {
    // The glyphs are converted into a new list on each call, inside the guard because that
    // allocates.
    const CImgList<uint16_t> words(font.bytes);
    DrawText<uint16_t>(*this, x, y, text, planeColour, opacity, planeBackground, words);
  });
}

void FrameDrawBox(CVideoFrame* frame, int x0, int y0, int x1, int y1, const uint16_t colour[3], double opacity) {
  uint16_t planeColour[3];
  ToPlaneOrder(colour, planeColour);
  // Depths above 8 are stored in 16-bit words, so the depth decides the sample size.
  if (frame->format.bits > 8) {
    frame->DrawRect16(x0, y0, x1, y1, planeColour, opacity);
  } else {
    frame->DrawRect8(x0, y0, x1, y1, planeColour, opacity);
  }
}

void FrameDrawText(CVideoFrame* frame, int x, int y, int fontHeight, const char* text, const uint16_t colour[3],
                   double opacity, const uint16_t* background) {
  // The height is later cast to unsigned, where a negative one would become huge.
  if (!text || fontHeight <= 0) return;
  uint16_t planeColour[3];
  uint16_t planeBackground[3];
  ToPlaneOrder(colour, planeColour);
  // Without a background this array stays uninitialised, which is why null is passed on in its
  // place below.
  if (background) ToPlaneOrder(background, planeBackground);
  Guarded("text", [&] {
    // Fetching the font can throw too, so it happens inside this outer guard. The drawing methods
    // have their own guard, so a failure there is logged once.
    const FrameFont font(fontHeight);
    if (frame->format.bits > 8) {
      frame->DrawText16(x, y, fontHeight, text, planeColour, opacity, background ? planeBackground : nullptr, font);
    } else {
      frame->DrawText8(x, y, fontHeight, text, planeColour, opacity, background ? planeBackground : nullptr, font);
    }
  });
}

void FrameDrawTextLine(CVideoFrame* frame, int column, int line, int lines, const char* text,
                       const uint16_t colour[3], double opacity, const uint16_t* background) {
  int x = 0, y = 0, fontHeight = 0;
  if (!LayTextLine(*frame, column, line, lines, text, &x, &y, &fontHeight)) return;
  FrameDrawText(frame, x, y, fontHeight, text, colour, opacity, background);
}

void FrameDrawTextRow40(CVideoFrame* frame, int column, unsigned line, const char* text, const uint16_t colour[3]) {
  constexpr unsigned kRows = 40;
  // The unsigned type makes one comparison enough: a negative number converted to it is huge and
  // is refused as well.
  if (line >= kRows) return;
  FrameDrawTextLine(frame, column, int(line), int(kRows), text, colour, 1.0, nullptr);
}

void FrameDrawText32(CVideoFrame* frame, int x, int y, int fontHeight, const char* text, uint32_t colour,
                     const uint32_t* background) {
  if (!Packed32Frame(*frame) || !text || fontHeight <= 0) return;
  Guarded("text", [&] {
    // The temporary FrameFont may end with this statement because the list is a converted copy.
    const CImgList<uint32_t> words(FrameFont(fontHeight).bytes);
    CImg<uint32_t> image = Packed32Image(*frame);
    // A packed pixel is one channel here, so all four bytes are replaced together. An opacity
    // below 1 would blend the pixel as a single number and mix its bytes.
    image.draw_text(x, y, "%s", &colour, background, 1.0f, &words, text);
  });
}

void FrameDrawTextLine8(CVideoFrame* frame, int column, int line, int lines, const char* text, uint32_t colour,
                        const uint32_t* background) {
  int x = 0, y = 0, fontHeight = 0;
  // The layout needs only the frame's size and sampling, so packed frames share it with planar
  // ones.
  if (!LayTextLine(*frame, column, line, lines, text, &x, &y, &fontHeight)) return;
  FrameDrawText32(frame, x, y, fontHeight, text, colour, background);
}

void FrameFillRect32(CVideoFrame* frame, int x0, int y0, int x1, int y1, uint32_t value) {
  // The depth test applies to this fill alone; FrameDrawText32 accepts a frame of any depth.
  if (!Packed32Frame(*frame) || frame->format.bits != 8) return;
  Guarded("box", [&] {
    CImg<uint32_t> image = Packed32Image(*frame);
    // Coordinates go in unrounded, since 4:4:4 has no chroma grid to align with.
    image.draw_rectangle(x0, y0, x1, y1, &value, 1.0f);
  });
}
