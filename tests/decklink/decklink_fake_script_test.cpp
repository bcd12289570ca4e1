/*
 * Feeds short text scripts to the loader of the fake cards and checks the records it builds and
 * the lines it refuses. Each script is written to a temporary cards.txt first, because the loader
 * takes a path. One test reads a script that uses many options and follows them into cards, inputs
 * and events; the other gives texts that must be refused with a reason naming the file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "FakeDeckLink.h"
#include "common/TempDir.h"

namespace {

bool LoadScriptText(const std::string& text, std::vector<fakedl::FakeCard>* cards, std::string* reason) {
  TempDir dir;
  const std::string path = dir.File("cards.txt");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the loader opens it.
  std::ofstream(path) << text;
  return fakedl::FakeDeckLinkLoadScript(path, cards, reason);
}

TEST(DeckLinkFakeScript, ReadsCardsInputsAndTimelines) {
  std::vector<fakedl::FakeCard> cards;
  std::string reason;
  // An input line belongs to the card above it and an "at" line to the input above it, so the four
  // events all land on SDI. A # starts a comment on its own line or after the words of a command.
  ASSERT_TRUE(LoadScriptText("# two cards\n"
                             "card \"Duo 2\" id=0x1234 channels=8 detect dual modes=Hi50,pal_\n"
                             "input SDI signal=Hi50 timecode=rp188,serial vanc=0x61:1:9:20;0x41:5:10:511 bigaudio\n"
                             "at 25 loss\n"
                             "at 75 return   # two seconds later\n"
                             "at 80 mode Hp25 rgb nocallback\n"
                             "at 90 skip 3\n"
                             "input HDMI signal=Hp25 rgb 3d enablefails=1 delay=400\n"
                             "card \"Mini\" noid nostatus\n"
                             "input Composite\n",
                             &cards, &reason))
      << reason;
  ASSERT_EQ(cards.size(), 2u);
  const fakedl::FakeCard& duo = cards[0];
  EXPECT_EQ(duo.model, "Duo 2");
  EXPECT_EQ(duo.persistentId, 0x1234);
  EXPECT_EQ(duo.maxChannels, 8);
  EXPECT_TRUE(duo.formatDetection && duo.dualLink);
  // Modes are written as their four-character codes. The code of PAL ends in a space, which would
  // split the word, so the script writes an underscore.
  EXPECT_EQ(duo.modes, (std::vector<BMDDisplayMode>{bmdModeHD1080i50, bmdModePAL}));
  ASSERT_EQ(duo.inputs.size(), 2u);
  const fakedl::FakeInput& sdi = duo.inputs[0];
  EXPECT_EQ(sdi.signal.mode, bmdModeHD1080i50);
  EXPECT_EQ(sdi.timecodes, fakedl::kFakeRp188 | fakedl::kFakeSerial);
  ASSERT_EQ(sdi.vanc.size(), 2u);
  // Packets are separated by semicolons and their four fields by colons. The last field is the
  // byte count, here 511 for the second packet.
  EXPECT_EQ(sdi.vanc[1].bytes, 511u);
  EXPECT_TRUE(sdi.oversizedFirstAudio);
  ASSERT_EQ(sdi.timeline.size(), 4u);
  EXPECT_EQ(sdi.timeline[1].atFrame, 75u);
  EXPECT_EQ(sdi.timeline[2].kind, fakedl::FakeEventKind::kModeChange);
  EXPECT_TRUE(sdi.timeline[2].signal.rgb);
  EXPECT_FALSE(sdi.timeline[2].callback);
  EXPECT_EQ(sdi.timeline[3].count, 3u);
  const fakedl::FakeInput& hdmi = duo.inputs[1];
  EXPECT_EQ(hdmi.connection, bmdVideoConnectionHDMI);
  EXPECT_TRUE(hdmi.signal.rgb && hdmi.signal.dual3d);
  EXPECT_EQ(hdmi.enableSucceeds, 1);
  EXPECT_EQ(hdmi.firstFrameDelayMs, 400);
  EXPECT_FALSE(cards[1].hasPersistentId);
  EXPECT_FALSE(cards[1].hasStatus);
  EXPECT_EQ(cards[1].inputs[0].connection, bmdVideoConnectionComposite);
}

TEST(DeckLinkFakeScript, RefusesALineItCannotReadAndNamesIt) {
  // Where a text has several lines, those before the last are valid, so the refusal can come only
  // from the last one.
  const char* const lines[] = {
      "input SDI",                              // no card yet
      "card \"A\"\nat 3 loss",                   // no input yet
      "card \"A\"\ninput Fibre",                 // unknown connection
      "card \"A\"\ninput SDI signal=Xx99",       // unknown mode
      "card \"A\" channels=lots",                // not a number
      "card \"A\"\ninput SDI vanc=1:2:3",        // a packet field short
      "card \"A\"\ninput SDI vanc=1:2:3:5000",   // a packet too large for the fake
      "card \"A\"\ninput SDI\nat 5 skip 0",      // nothing skipped
      "card \"A\"\ninput SDI\nat 5 loss now",    // a word too many
      "card \"A\" sparkle",                      // unknown option
      "launch",                                 // unknown command
  };
  for (const char* text : lines) {
    SCOPED_TRACE(text);
    std::vector<fakedl::FakeCard> cards;
    std::string reason;
    EXPECT_FALSE(LoadScriptText(text, &cards, &reason));
    // The reason has to carry the file name and a colon, which shows that it points to a place in
    // the script.
    EXPECT_NE(reason.find("cards.txt:"), std::string::npos) << reason;
  }
  std::vector<fakedl::FakeCard> cards;
  std::string reason;
  // For a file that cannot be opened only the refusal is checked, not the wording of the reason.
  EXPECT_FALSE(fakedl::FakeDeckLinkLoadScript("/nonexistent/cards.txt", &cards, &reason));
}

}  // namespace
