/*
 * Maps a scaling mode number to its label by indexing one of two parallel seven-entry tables.
 */
#include "appliance/ScalingModeName.h"

namespace {

constexpr const char* kStandardDefinitionNames[] = {"(1/2-D1)", "(2/3-D1)", "(3/4-D1)",      "(D1)",
                                                    "(CIF)",    "(QVGA)",   "(Single Field)"};
// The two empty entries keep mode 6 aligned with "(Single Field)".
constexpr const char* kHdtvNames[] = {"(1/2-HDTV)", "(2/3-HDTV)", "(3/4-HDTV)", "(HDTV)", "", "", "(Single Field)"};
constexpr int kModes = 7;

}  // namespace

const char* ScalingModeName(int mode, bool standardDefinition) {
  if (mode < 0 || mode >= kModes) return "";
  return standardDefinition ? kStandardDefinitionNames[mode] : kHdtvNames[mode];
}
