// The tests' reader of the receiver's closing "RECEIVED" line: the lines it reads, with their
// figures, and the ones it refuses.
#include <gtest/gtest.h>

#include <string>

#include "common/ReceivedLine.h"

namespace {

// The receiver's line with the figures 1 to 13 in its field order, its named fields as given.
std::string LineWithNamed(const std::string& named) {
  // The three averages and minima are exact in binary, so the test can compare them for equality
  // without a tolerance.
  return "RECEIVED frames=1 decoded=2 damaged=3 lost_packets=4 psnr_y_avg=5.50 psnr_y_min=6.25 "
         "damaged_psnr_y_avg=7.75" +
         named + "\n";
}

// Every field brings its own leading space, since the text is appended directly to the last fixed
// field.
const std::string kNamed = " restored=8 fec_failed=9 open_failed=10 extra=11 no_picture=12 lost_other=13";

// Each case changes one thing in an otherwise whole line, so a wrong verdict points at the rule
// that broke. The fixed fields must all be there and well formed, while the named ones may come in
// any order among unknown ones, but each of the six needs a readable value.
TEST(ReceivedLineReader, ReadsTheFiguresOfTheFirstWholeLineAndRefusesBrokenLines) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // All accepted texts must give the same figures, whatever surrounds or reorders them. With
  // "restored=.5 restored=8" the first value has no leading digit and is passed over, so 8 is
  // read; "restored=8.9" stops at the point and gives 8 too. An unknown field is tolerated only
  // with a value: "later=0.5" passes, but a trailing "late=" makes the whole line refused although
  // all six known fields are present.
  const Case cases[] = {
      {"the receiver's line alone", LineWithNamed(kNamed), true},
      {"after other output, with output after it", "FRAMES I=1 P=2 R=0 S=0\n" + LineWithNamed(kNamed) + "bye\n", true},
      {"named fields in another order, with one it does not know",
       LineWithNamed(" lost_other=13 extra=11 open_failed=10 later=0.5 fec_failed=9 no_picture=12 restored=8"), true},
      {"a broken line before a whole one", "RECEIVED frames=x\n" + LineWithNamed(kNamed), true},
      {"a named field's first value starting with a point, a later one read",
       LineWithNamed(" restored=.5 restored=8 fec_failed=9 open_failed=10 extra=11 no_picture=12 lost_other=13"), true},
      {"a named value read up to its point",
       LineWithNamed(" restored=8.9 fec_failed=9 open_failed=10 extra=11 no_picture=12 lost_other=13"), true},
      {"no text", "", false},
      {"no newline after the line", LineWithNamed(kNamed).substr(0, LineWithNamed(kNamed).size() - 1), false},
      {"a fixed field missing", "RECEIVED frames=1 decoded=2 lost_packets=4 psnr_y_avg=5.50 psnr_y_min=6.25 "
                                "damaged_psnr_y_avg=7.75" + kNamed + "\n", false},
      {"a letter in a count", "RECEIVED frames=1a decoded=2 damaged=3 lost_packets=4 psnr_y_avg=5.50 "
                              "psnr_y_min=6.25 damaged_psnr_y_avg=7.75" + kNamed + "\n", false},
      {"an empty figure", "RECEIVED frames=1 decoded=2 damaged=3 lost_packets=4 psnr_y_avg= psnr_y_min=6.25 "
                          "damaged_psnr_y_avg=7.75" + kNamed + "\n", false},
      {"a named field left out", LineWithNamed(" restored=8 fec_failed=9 open_failed=10 extra=11 no_picture=12"), false},
      {"a field of the line before no_picture and lost_other",
       LineWithNamed(" restored=8 fec_failed=9 open_failed=10 extra=11"), false},
      {"a named field in capitals",
       LineWithNamed(" restored=8 fec_failed=9 open_failed=10 EXTRA=11 no_picture=12 lost_other=13"), false},
      {"a named field without a value", LineWithNamed(kNamed + " late="), false},
      {"two spaces before a named field",
       LineWithNamed(" restored=8 fec_failed=9 open_failed=10  extra=11 no_picture=12 lost_other=13"), false},
      {"a named field whose only value starts with a point",
       LineWithNamed(" restored=.5 fec_failed=9 open_failed=10 extra=11 no_picture=12 lost_other=13"), false},
  };
  for (const Case& c : cases) {
    // A fresh result for each case keeps figures read from an earlier text from satisfying the
    // checks below.
    ReceivedLine line;
    // A wrong verdict ends the test here, because the figures would mean nothing after it.
    ASSERT_EQ(ParseReceivedLine(c.text, &line), c.reads) << c.name;
    // For a refused text only the verdict is checked; what the result then holds is left open.
    if (!c.reads) continue;
    EXPECT_EQ(line.frames, 1u) << c.name;
    EXPECT_EQ(line.decoded, 2u) << c.name;
    EXPECT_EQ(line.damaged, 3u) << c.name;
    EXPECT_EQ(line.lostPackets, 4u) << c.name;
    EXPECT_EQ(line.psnrAverage, 5.5) << c.name;
    EXPECT_EQ(line.psnrMinimum, 6.25) << c.name;
    EXPECT_EQ(line.damagedPsnrAverage, 7.75) << c.name;
    // From here on the values come from the named fields, so these checks also prove that they are
    // matched by name and not by position.
    EXPECT_EQ(line.restored, 8u) << c.name;
    EXPECT_EQ(line.fecFailed, 9u) << c.name;
    EXPECT_EQ(line.openFailed, 10u) << c.name;
    EXPECT_EQ(line.extra, 11u) << c.name;
    EXPECT_EQ(line.noPicture, 12u) << c.name;
    EXPECT_EQ(line.lostOther, 13u) << c.name;
  }
}

}  // namespace
