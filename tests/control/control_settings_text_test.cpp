#include <gtest/gtest.h>

#include <string>

#include "ControlSocketTestSupport.h"
#include "common/TempDir.h"
#include "framework/xml/XmlProfile.h"

namespace {

// The interpreter on a real settings file, as the program runs it.
class ControlSettingsFile : public ControlSocketTest {
 protected:
  void SetUp() override {
    ControlSocketTest::SetUp();
    profile_.Load();
    g_ProfSect.Attach(&profile_, "KV_HD_ENCODER", nullptr);
  }

  std::string Settings() const { return folder_.File("settings.xml"); }

  TempDir folder_;
  XmlProfile profile_{folder_.File("settings.xml").c_str(), "KV_HD_ENCODER", true};
};

TEST_F(ControlSettingsFile, ASetWithControlBytesOrBadUtf8IsRefusedAndTheFileStaysAsItWas) {
  ASSERT_EQ(Ask("set::systemname::studio"), "result=DONE");
  ASSERT_EQ(Ask("set::EncoderPreviewOverlay::1"), "result=DONE");
  const std::string stored = ReadWholeFile(Settings());
  services_.calls.clear();
  const std::string refused[] = {
      "set::systemname::a\x01" "b",     "set::systemname::\x1B[2J",  "set::systemname::x\x0B",
      "set::systemname::bad\xFF",       "set::systemname::cut\xC3",  "set::systemname::\xC0\xAF",
      "set::systemname::\xED\xA0\x80",  "set::EncoderPreviewOverlay::1\x07",
      "set::system\x01name::x",         "set::codecWatermarkFile::\x7F\x08",
  };
  for (const std::string& request : refused) {
    EXPECT_EQ(Ask(request), "result=unsupported") << request;
  }
  EXPECT_EQ(ReadWholeFile(Settings()), stored);
  EXPECT_TRUE(services_.calls.empty());
  // Tab, line feed, carriage return and UTF-8 go through; a get is not a store and is served.
  EXPECT_EQ(Ask("set::systemname::a\tb\r\nc \xC3\xA9"), "result=DONE");
  EXPECT_EQ(Result("get::systemname"), "a\tb\r\nc \xC3\xA9");
  EXPECT_NE(Ask("get::systemname::\x01"), "result=unsupported");
}

}  // namespace
