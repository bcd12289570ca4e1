// Drawing status screens into frames: filled boxes and lines of text, through CImg with its
// built-in fixed-width fonts, into the planes of planar frames (8-bit samples, or samples above 8
// bits in 16-bit words) and into frames whose first plane holds packed 32-bit pixels.
//
// Colours are three 16-bit values in the order red, green, blue (Cr, Y, Cb for a YCbCr frame),
// stored as given: a 12-bit frame takes 12-bit values. Opacity 1 draws the value; a smaller one
// blends (value x opacity + old x (1 - opacity)). A background, when given, is a second colour of
// the same form that fills every glyph cell first. Drawing is clipped to the planes.
//
// Text layout (FrameDrawTextLine, FrameDrawTextRow40, FrameDrawTextLine8): only on 4:4:4 frames
// and for a text whose longest line has n > 0 characters. Font height fh = frame height / lines;
// gap g 1 below 64, 2 up to 127, 3 from 128; cell width cw = fh x 0.8125 + g (truncated);
// columns = (width + g) / cw, margin = (width mod columns) / 2. Column -1000 centres the text
// (x = width / 2 - (n x cw - g) / 2), -2000 aligns it right (x = width + g + margin - (width mod
// columns) - n x cw), any other value is a character column from the margin (x = margin + column
// x cw); y = line x fh. Text is drawn as it is: no "%" in it is read as a format.
#pragma once

#include <cstdint>

struct CVideoFrame;

// The rectangle (corners included) in every plane: DrawRect16 above 8 bits, else DrawRect8.
void FrameDrawBox(CVideoFrame* frame, int x0, int y0, int x1, int y1, const uint16_t colour[3], double opacity);
// The text at (x, y) in the fixed-width font of the height; background may be null.
void FrameDrawText(CVideoFrame* frame, int x, int y, int fontHeight, const char* text, const uint16_t colour[3],
                   double opacity, const uint16_t* background);
// Line `line` of a grid of `lines` lines over the frame height (layout above).
void FrameDrawTextLine(CVideoFrame* frame, int column, int line, int lines, const char* text,
                       const uint16_t colour[3], double opacity, const uint16_t* background);
// The same on a grid of 40 lines, opacity 1, no background; nothing for a line of 40 or more.
void FrameDrawTextRow40(CVideoFrame* frame, int column, unsigned line, const char* text, const uint16_t colour[3]);
// Frames of sampling 4:4:4 whose first plane holds width x lines 32-bit pixels: the same layout,
// or the text at (x, y), in one 32-bit value at opacity 1; background may be null.
void FrameDrawTextLine8(CVideoFrame* frame, int column, int line, int lines, const char* text, uint32_t colour,
                        const uint32_t* background);
void FrameDrawText32(CVideoFrame* frame, int x, int y, int fontHeight, const char* text, uint32_t colour,
                     const uint32_t* background);
// For 4:4:4 8-bit frames only (others are left alone): the rectangle (corners included) of the
// first plane viewed as 32-bit pixels, filled with the value.
void FrameFillRect32(CVideoFrame* frame, int x0, int y0, int x1, int y1, uint32_t value);
