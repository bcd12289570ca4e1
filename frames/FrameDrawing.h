// Drawing into a frame's planes for status screens. Text drawing is not built yet: a line of
// text draws nothing.
#pragma once

#include <cstdint>

struct CVideoFrame;

struct DrawColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// A line of text at the line position (negative values count from the middle) with the layout
// arguments of the caller, in the colour at the opacity. Returns 0.
int FrameDrawTextLine(CVideoFrame* frame, int line, int layout1, int layout2, const char* text, DrawColour colour,
                      double opacity, int flags);
