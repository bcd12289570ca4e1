// A model of the capture conversion written from its formulas, sample by sample: what the
// target planes hold after a whole picture is converted in one band.
#pragma once

#include <vector>

#include "ConversionPictures.h"
#include "frames/CaptureConversion.h"

struct ConversionCase {
  VideoPack pack;
  VideoFrameFormat source;  // size, and for "PLAN" sampling and bits; interlaced
  VideoFrameFormat target;
  ConvertBufferDesc desc;
};

// Writes the converted samples into the image of the target's planes (the rows the conversion
// leaves alone keep what they hold).
void ModelConversion(const ConversionCase& test, const ComponentPicture& source, PlaneImage* target);

// The horizontal reduction of one row by a sub-resolution code: count outputs from the row,
// with the interpolating or decimating formulas; the row unchanged for codes 3 and 6.
std::vector<int> ModelSubRes(int code, bool interpolate, const std::vector<int>& row, int count);
