/*
 * Gives each control test known application-wide words and an in-memory profile, then lets it read
 * back what the code under test stored. SetUp must run before that code, because the words are
 * globals that would otherwise carry over from the previous test.
 */
#include "ControlTestSupport.h"

#include "capture/CapturePipeline.h"
#include "control/AppState.h"
#include "framework/xml/Profile.h"

void ControlTest::SetUp() {
  store_.Clear();
  g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
  ExitRequested.store(0);
  MainLoopStep.store(0);
  PanelStatusEnabled.store(1);
  Need_Restart_Fast.store(0);
  Restarting.store(0);
  EnableNetworkSend.store(1);
  Offline.store(0);
  ScheduledNetworkMenu.store(0);
  ScheduledStreamStart.store(0);
  ScheduledStreamStop.store(0);
  TargetBitrateKbps.store(0);
  MaxIFrameDistance.store(300);
  g_CaptureFormats = CaptureFormats{};
}

// store_ dies with the fixture, so the global section has to let go of it here.
void ControlTest::TearDown() { g_ProfSect.Attach(nullptr, nullptr, nullptr); }

void ControlTest::SetStream(uint32_t width, uint32_t height, int rateTimes1000) {
  g_CaptureFormats.stream.width = g_CaptureFormats.encodedWidth = width;
  g_CaptureFormats.stream.height = g_CaptureFormats.encodedHeight = height;
  g_CaptureFormats.stream.rate = rateTimes1000;
}

std::string ControlTest::Stored(const std::string& key) {
  const auto values = store_.Values();
  const auto found = values.find("KV_HD_ENCODER\\" + key);
  // The marker tells a missing key from one stored with empty text.
  return found != values.end() ? found->second : "<absent>";
}

bool ControlTest::IsStored(const std::string& key) { return Stored(key) != "<absent>"; }

CArgList& TestCommandLine::Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "encoder");
  words_ = std::move(words);
  pointers_.clear();
  // Pointers are taken only once words_ holds its final strings, since moving a short string can
  // move its characters.
  for (std::string& word : words_) pointers_.push_back(word.data());
  arguments_.Init(int(pointers_.size()), pointers_.data());
  return arguments_;
}
