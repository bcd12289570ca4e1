/*
 * Tests the sysfs and GPIO helpers, the status flags and the LED patterns on a temporary folder
 * tree that stands in for the file system root. Flags set with LedSetState are shared by the whole
 * process, and a StatusLeds object turns them into slot modes and pin writes when it is ticked.
 * RecordingSysfs notes the writes on their way to the files. Tests of the program-wide LED table
 * run in child processes, because that table can be set up only once in each.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "appliance/StatusLeds.h"
#include "appliance/SysfsFiles.h"
#include "common/ChildProcess.h"
#include "common/RecordingSysfs.h"
#include "common/TempDir.h"

namespace {

// A temporary root with sys/class/gpio/export and the direction and value files of some pins.
class LedTreeTest : public ::testing::Test {
 protected:
  // Folders are made parent first, since mkdir creates one level at a time. The flags are cleared
  // because they live outside the fixture.
  void SetUp() override {
    ApplianceSetRoot((dir_.Path() + "/").c_str());
    MakeFolder("sys");
    MakeFolder("sys/class");
    MakeFolder("sys/class/gpio");
    WriteWholeFile(Path("sys/class/gpio/export"), "");
    for (int pin : {2, 3, 4, 5, 6}) {
      const std::string folder = "sys/class/gpio/gpio" + std::to_string(pin);
      MakeFolder(folder);
      WriteWholeFile(Path(folder + "/direction"), "in");
      WriteWholeFile(Path(folder + "/value"), "0");
    }
    for (int flag = 0; flag < kStatusFlags; ++flag) LedSetState(flag, 0);
  }
  // A flag left set would change the LED modes that the next test in this process sees.
  void TearDown() override {
    for (int flag = 0; flag < kStatusFlags; ++flag) LedSetState(flag, 0);
    ApplianceSetRoot(nullptr);
  }

  std::string Path(const std::string& relative) const { return dir_.Path() + "/" + relative; }
  void MakeFolder(const std::string& relative) const { mkdir(Path(relative).c_str(), 0755); }
  // Returns the raw bytes, and their length tells who wrote them: SetUp writes the single byte
  // "0", while the helpers write the digit with its terminating zero, two bytes.
  std::string Value(int pin) const {
    return ReadWholeFile(Path("sys/class/gpio/gpio" + std::to_string(pin) + "/value"));
  }

  TempDir dir_;
};

using SysfsHelperTest = LedTreeTest;

// The prefix of the text picks the number base: 0x10 reads as 16 and 010 as 8. Text behind the
// digits, such as " kHz", is ignored.
TEST_F(SysfsHelperTest, HelpersFailCleanlyAndConvertNumbers) {
  WriteWholeFile(Path("hex"), "0x10\n");
  WriteWholeFile(Path("octal"), "010");
  WriteWholeFile(Path("decimal"), "-42 kHz");
  WriteWholeFile(Path("empty"), "");
  WriteWholeFile(Path("word"), "none");
  const std::string root = dir_.Path() + "/";
  // A file whose path is 1023 characters long, in folders of 200, and one character more.
  std::string fitSuffix;
  // Each round adds 200 characters, and the loop ends once the path has at least 822. The file
  // name that fills it up to 1023 is then at most 201 characters long, within the usual limit of
  // 255 for one name.
  while (root.size() + fitSuffix.size() + 201 < 1023) {
    fitSuffix += std::string(199, 'd') + "/";
    mkdir((root + fitSuffix).c_str(), 0755);
  }
  fitSuffix += std::string(1023 - root.size() - fitSuffix.size(), 'f');
  const std::string longSuffix = fitSuffix + "f";
  ASSERT_TRUE(WriteWholeFile(root + fitSuffix, "7"));

  struct ReadCase {
    const char* prefix;
    std::string suffix;
    int result;
    int64_t value;  // the stored value; 99 stays when nothing was stored
  };
  // The two failures differ in what they leave behind: a file without digits returns -1 but stores
  // 0, while an empty, missing or overlong one returns -1 and leaves the 99 in place.
  const ReadCase reads[] = {
      {root.c_str(), "hex", 0, 16},    {root.c_str(), "octal", 0, 8},  {root.c_str(), "decimal", 0, -42},
      {root.c_str(), "empty", -1, 99}, {root.c_str(), "word", -1, 0},  {root.c_str(), "missing", -1, 99},
      {nullptr, "", -1, 99},           {root.c_str(), longSuffix, -1, 99}, {root.c_str(), fitSuffix, 0, 7},
  };
  for (const ReadCase& test : reads) {
    int64_t value = 99;
    const std::string name = test.suffix.substr(0, 10) + "/" + std::to_string(test.suffix.size());
    EXPECT_EQ(SysfsReadInt64(&value, test.prefix, test.suffix.c_str()), test.result) << name;
    EXPECT_EQ(value, test.value) << name;
  }
  EXPECT_EQ(SysfsReadInt64(nullptr, root.c_str(), "hex"), -1);

  // Four bytes hold three characters and the terminator, so the five bytes of the file are cut to
  // "0x1" and the result is 3.
  char buffer[4];
  EXPECT_EQ(SysfsRead(buffer, sizeof(buffer), root.c_str(), "hex"), 3);
  EXPECT_STREQ(buffer, "0x1");
  EXPECT_EQ(SysfsRead(nullptr, 4, root.c_str(), "hex"), -1);
  EXPECT_EQ(SysfsRead(buffer, 0, root.c_str(), "hex"), -1);

  // Writes: the text with its zero, into an existing file only.
  EXPECT_EQ(SysfsWriteString(nullptr, root.c_str(), "octal"), -1);
  EXPECT_EQ(SysfsWriteString("x", "", ""), -1);
  EXPECT_EQ(SysfsWriteString("x", root.c_str(), longSuffix.c_str()), -1);
  EXPECT_EQ(SysfsWriteString("x", root.c_str(), "absent"), -1);
  EXPECT_FALSE(SysfsFiles().Access(Path("absent").c_str(), F_OK));
  // The number needs more than 32 bits. Its text has 14 characters, so the file holds 15 bytes
  // with the zero.
  EXPECT_EQ(SysfsWriteInt(-1234567890123LL, root.c_str(), "empty"), 0);
  EXPECT_EQ(ReadWholeFile(Path("empty")), std::string("-1234567890123", 15));
}

// Direction 1 writes "out" and 2 writes "in", and a value other than zero, here 7, is written as
// 1. A negative pin stands for no line: the calls report success, read 0 and write nothing.
TEST_F(SysfsHelperTest, GpioHelpersWriteTheirFilesAndNegativePinsNone) {
  RecordingSysfs files;
  EXPECT_EQ(GpioExport(5), 0);
  EXPECT_EQ(GpioSetDirection(5, 1), 0);
  EXPECT_EQ(GpioSetDirection(5, 2), 0);
  EXPECT_EQ(GpioSetValue(5, 7), 0);
  EXPECT_EQ(GpioGetValue(5), 1);
  EXPECT_EQ(GpioSetValue(5, 0), 0);
  EXPECT_EQ(GpioGetValue(5), 0);
  EXPECT_EQ(GpioSetValue(9, 1), -1);  // no such line
  EXPECT_EQ(GpioGetValue(9), -1);
  for (int pin : {-1, -5}) {
    EXPECT_EQ(GpioExport(pin), 0);
    EXPECT_EQ(GpioSetDirection(pin, 1), 0);
    EXPECT_EQ(GpioSetValue(pin, 1), 0);
    EXPECT_EQ(GpioGetValue(pin), 0);
  }
  EXPECT_EQ(files.DoneWrites(),
            (std::vector<std::string>{"sys/class/gpio/export=5", "sys/class/gpio/gpio5/direction=out",
                                      "sys/class/gpio/gpio5/direction=in", "sys/class/gpio/gpio5/value=1",
                                      "sys/class/gpio/gpio5/value=0"}));
  EXPECT_EQ(files.Writes().size(), 6u);  // and the refused gpio9
  EXPECT_EQ(files.Writes()[3].bytes, std::string("1", 2));
}

// An index out of range is refused on setting and reads as 0. A flag keeps the number it was
// given, here 3, and is put back to 0 for the tests that follow.
TEST(StatusFlagTest, FlagsOutsideZeroToEightAreRefused) {
  for (int index : {-1, 9, 100}) {
    EXPECT_EQ(LedSetState(index, 1), -1) << index;
    EXPECT_EQ(LedGetState(index), 0) << index;
  }
  EXPECT_EQ(LedSetState(8, 3), 0);
  EXPECT_EQ(LedGetState(8), 3);
  EXPECT_EQ(LedSetState(8, 0), 0);
}

// The LED goes on at ticks 5, 9 and 13 and off one tick later. The other ticks write nothing, so
// only changes reach the file.
TEST_F(LedTreeTest, ABlinkingLedFlashesOneTickInFour) {
  StatusLeds leds;
  const LedDesc blinking{0, 5, 0, 0, 2};
  EXPECT_EQ(leds.Init(&blinking, 1), 0);
  // Made after Init, so that the writes of the set-up are not among those checked.
  RecordingSysfs files;
  std::vector<int> onTicks, offTicks;
  for (int tick = 1; tick <= 16; ++tick) {
    // Cleared before each tick, so whatever is recorded belongs to this tick alone.
    files.ClearWrites();
    leds.Tick(100);
    for (const RecordingSysfs::WriteRecord& record : files.Writes()) {
      EXPECT_EQ(record.path, Path("sys/class/gpio/gpio5/value"));
      (record.bytes == std::string("1", 2) ? onTicks : offTicks).push_back(tick);
    }
  }
  EXPECT_EQ(onTicks, (std::vector<int>{5, 9, 13}));
  EXPECT_EQ(offTicks, (std::vector<int>{6, 10, 14}));
  // A very long tick blinks once and keeps the phase in range.
  leds.Tick(4000000000u);
  // The next flash after 5, 9 and 13 is due at tick 17, which is this one.
  EXPECT_EQ(Value(5), std::string("1", 2));
}

// Each of the three flags makes slot 2 blink after 50 ticks of 100 ms. Slot 4 joins in for flags 8
// and 4 but not for flag 7.
TEST_F(LedTreeTest, LowSendRateBlinksLedTwoAndRaisesTheAlarmForTheLowerFlags) {
  const LedDesc lines[] = {{2, 2, 0, 0, 3}, {4, 4, 0, 0, 3}};
  struct LowRateCase {
    int flag;
    bool alarm;
  };
  for (const LowRateCase& test : {LowRateCase{7, false}, LowRateCase{8, true}, LowRateCase{4, true}}) {
    StatusLeds leds;
    leds.Init(lines, 2);
    LedSetState(test.flag, 1);
    int firstBlinkTick = 0;
    bool ledFourBlinked = false;
    for (int tick = 1; tick <= 60; ++tick) {
      leds.Tick(100);
      if (leds.Slot(2).mode == 2 && firstBlinkTick == 0) firstBlinkTick = tick;
      if (leds.Slot(4).mode == 2) ledFourBlinked = true;
    }
    EXPECT_EQ(firstBlinkTick, 50) << test.flag;  // 5000 ms passes 4999
    EXPECT_EQ(ledFourBlinked, test.alarm) << test.flag;
    EXPECT_EQ(leds.Slot(4).mode, test.alarm ? 2 : 0) << test.flag;
    // Clearing the flag resets the count: it takes another 5 s.
    LedSetState(test.flag, 0);
    leds.Tick(100);
    EXPECT_EQ(leds.Slot(2).mode, 0) << test.flag;
    EXPECT_EQ(leds.Slot(4).mode, 0) << test.flag;
    LedSetState(test.flag, 1);
    // These 49 ticks make 4900 ms, still too short; the fiftieth, below, reaches 5000 ms and
    // starts the blinking again.
    for (int tick = 1; tick < 50; ++tick) leds.Tick(100);
    EXPECT_EQ(leds.Slot(2).mode, 0) << test.flag;
    leds.Tick(100);
    EXPECT_EQ(leds.Slot(2).mode, 2) << test.flag;
    // The next round has a new StatusLeds but the same flags, so this one must not stay set.
    LedSetState(test.flag, 0);
  }
}

// Init gets no lines here: the slot modes follow the flags even where no pin is described. One
// flag is set at a time and cleared again, so each row shows that flag alone, and the slots must
// also fall back from the row before.
TEST_F(LedTreeTest, LedPatternsFollowTheFlags) {
  StatusLeds leds;
  leds.Init(nullptr, 0);
  struct FlagCase {
    int flag;
    int modes[kLedSlots];
  };
  const FlagCase cases[] = {
      {0, {3, 1, 0, 0, 0}}, {1, {3, 2, 0, 0, 2}}, {2, {3, 0, 0, 2, 0}},
      {3, {3, 0, 1, 0, 0}}, {6, {3, 0, 0, 0, 2}}, {5, {3, 0, 0, 0, 0}},
  };
  for (const FlagCase& test : cases) {
    LedSetState(test.flag, 1);
    leds.Tick(100);
    for (int slot = 0; slot < kLedSlots; ++slot) EXPECT_EQ(leds.Slot(slot).mode, test.modes[slot]) << test.flag;
    LedSetState(test.flag, 0);
  }
}

// The program's LED table is set up once per process: each test sets it up in a child of its own.
TEST_F(LedTreeTest, TheProgramsLedTableWritesNothingAndASecondInitKeepsTheFirst) {
  // The child's exit status names the step that failed, from 3 to 6, and 0 means that all held.
  // Flags set in the child do not reach the parent.
  const ChildResult child = RunInChild([] {
    RecordingSysfs files;
    // Pin -1 has no line, so the ticks and LedApplyAll have nothing to write.
    const LedDesc program{0, -1, 1, 1, 3};
    if (LedInit(&program, 1) != 0) _exit(3);
    const LedDesc other{0, 5, 0, 0, 2};
    // The second set-up reports success but changes nothing: pin 5 must not be written, and the
    // parent still finds its single byte "0".
    if (LedInit(&other, 1) != 0) _exit(4);
    LedSetState(0, 1);
    LedSetState(2, 1);
    for (int tick = 0; tick < 20; ++tick) {
      if (LedTick(100) != 0) _exit(5);
    }
    LedApplyAll();
    _exit(files.Writes().empty() ? 0 : 6);
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_EQ(Value(5), "0");
}

// The fourth field of a line picks what happens at exit: 0 writes off, 1 on, 2 the inverse of the
// present value, and 3 leaves the pin alone.
TEST_F(LedTreeTest, ExitModesAreAppliedWhenTheProcessExits) {
  WriteWholeFile(Path("sys/class/gpio/gpio3/value"), "1");
  const ChildResult child = RunInChild([] {
    // Off, on, inverted (3 reads 1 at exit), left alone, and an invalid slot ignored.
    const LedDesc lines[] = {{0, 2, 1, 0, 3}, {1, 6, 0, 1, 3}, {2, 3, 1, 2, 3}, {3, 4, 1, 3, 3}, {-1, 5, 1, 1, 1}};
    if (LedInit(lines, 5) != 0) _exit(3);
    // Uses exit rather than _exit, which would skip the exit handlers and with them the writes
    // checked below.
    exit(0);
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_EQ(Value(2), std::string("0", 2));
  EXPECT_EQ(Value(6), std::string("1", 2));
  EXPECT_EQ(Value(3), std::string("0", 2));
  EXPECT_EQ(Value(4), std::string("1", 2));  // written by the set-up, then left alone
  EXPECT_EQ(Value(5), "0");
}

}  // namespace
