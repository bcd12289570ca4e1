// A fixture whose tests run with the program's task pool started (SmpUseSlow 0, workers that are
// not real-time, so the tests need no privilege) and at least two workers in it; the pool is
// stopped and destroyed after each test.
#pragma once

#include <gtest/gtest.h>

#include "common/MemoryProfile.h"
#include "framework/SmpTaskPool.h"

class TaskPoolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  CSmpTaskMng& pool_ = SmpTaskManager();
  MemoryProfile profile_;
};
