#include "frames/FrameDrawing.h"

int FrameDrawTextLine(CVideoFrame*, int, int, int, const char*, DrawColour, double, int) { return 0; }
