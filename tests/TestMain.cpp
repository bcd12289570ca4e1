// The test programs' entry: Google Test's own, with "-h" taken as its "--help", which prints the
// usage and runs no test.
#include <gtest/gtest.h>

#include "tools/common/ToolUsage.h"

int main(int argc, char** argv) {
  ToolSpellHelpLong(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
