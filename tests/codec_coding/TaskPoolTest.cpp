/*
 * Starts the shared pool from an in-memory profile before each test and shuts it down afterwards.
 */
#include "codec_coding/TaskPoolTest.h"

#include "framework/xml/Profile.h"

void TaskPoolTest::SetUp() {
  profile_.SetString("KV_HD_ENCODER", "SmpUseSlow", "0");
  CProfSect section(&profile_, "KV_HD_ENCODER");
  pool_.SetRealTimeWorkers(false);
  ASSERT_EQ(pool_.ModuleCreate(&section, nullptr), 0);
  ASSERT_EQ(pool_.ModuleInit(), 0);
  ASSERT_GT(SmpWorkerCount(), 1u);
}

void TaskPoolTest::TearDown() {
  pool_.ModuleStopEvent();
  pool_.ModuleStopWait();
  pool_.ModuleClose();
  pool_.ModuleDestroy();
  // The pool outlives the fixture, so its setting goes back to true.
  pool_.SetRealTimeWorkers(true);
}
