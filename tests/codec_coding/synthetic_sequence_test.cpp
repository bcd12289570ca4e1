// The codec tool's pictures, filled from tables of the texture's column, row and diagonal terms,
// against the texture's formula worked out sample by sample: the tables are indexed right when
// whole rows and whole columns at both ends of the picture and in its middle match, in each
// plane, on frames whose motion or pan moves every term.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tools/zemlcode/IntraSequence.h"

namespace {

using zemlcode::SequencePicture;

struct SequenceCase {
  const char* name;
  std::function<void(SequencePicture&)> fill;
  std::function<int(int plane, int x, int y)> formula;
};

TEST(SyntheticSequence, EveryPlaneMatchesTheFormulaAlongWholeRowsAndColumns) {
  const SequenceCase cases[] = {
      {"frame 37", [](SequencePicture& p) { zemlcode::FillSyntheticPicture(p, 37); },
       [](int plane, int x, int y) { return zemlcode::SyntheticSample(plane, x, y, 37); }},
      {"pan of (3, -5) half samples, frame 7", [](SequencePicture& p) { zemlcode::FillPannedPicture(p, 7, 3, -5); },
       [](int plane, int x, int y) { return zemlcode::PannedSample(plane, x, y, 7, 3, -5); }},
  };
  SequencePicture picture;
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.fill(picture);
    for (int plane = 0; plane < zemlcode::kPlaneCount; ++plane) {
      const int width = SequencePicture::PlaneWidth(plane);
      const auto expectFormula = [&](int x, int y) {
        EXPECT_EQ(picture.Row(plane, y)[x], std::clamp(c.formula(plane, x, y), 0, 4095))
            << "plane " << plane << " at " << x << "," << y;
      };
      for (int y : {0, 1, zemlcode::kVisibleRows / 2, zemlcode::kVisibleRows - 1}) {
        for (int x = 0; x < width; ++x) expectFormula(x, y);
      }
      for (int x : {0, 1, width / 2, width - 1}) {
        for (int y = 0; y < zemlcode::kVisibleRows; ++y) expectFormula(x, y);
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
