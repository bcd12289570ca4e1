// Shared set-up of the application-control tests: g_ProfSect on an in-memory store and the
// application-wide words back at their load values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/MemoryProfile.h"
#include "framework/ArgList.h"

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets the stream's encoded picture and frame rate as the format selection would.
  void SetStream(uint32_t width, uint32_t height, int rateTimes1000);
  std::string Stored(const std::string& key);
  bool IsStored(const std::string& key);

  MemoryProfile store_;
};

// The program's command line, "encoder" and the words, as a CArgList. The list points into the
// words, so both are kept here until the next Parse.
class TestCommandLine {
 public:
  CArgList& Parse(std::vector<std::string> words);

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
  CArgList arguments_;
};
