// The command-line words and settings that choose the start-up's files, as a user gives them.
#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>

#include "EncoderProcess.h"

namespace {

std::string FileIn(const EncoderProcess& encoder, const std::string& name) {
  return ReadWholeFile(encoder.Dir().File(name));
}

TEST(EncoderStartUpOptions, VersionWordFollowedByAnotherStartsNormally) {
  EncoderProcess encoder;
  START_ENCODER_EXACTLY_OR_SKIP(encoder, {"-v", "-xml", encoder.Dir().File("settings.xml"), "-logfile", "log.txt", "-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  EXPECT_NE(encoder.Output().find("--------- DaderIrezevu64r built "), std::string::npos) << encoder.Output();
  EXPECT_TRUE(AppearInOrder(encoder.Log(), {"MAIN: Starting Encoder", "MAIN: Encoder close and finalization"}));
}

TEST(EncoderStartUpOptions, LogfileAsTheLastWordOpensLogfileTxtFromTheStart) {
  EncoderProcess encoder("LogFile=\"key-log.txt\"");
  START_ENCODER_EXACTLY_OR_SKIP(encoder, {"-xml", "settings.xml", "-ttl", "1", "-logfile"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  EXPECT_TRUE(AppearInOrder(FileIn(encoder, "logfile.txt"),
                            {"MAIN: Initializing Application...", "MAIN: Encoder close and finalization"}));
  EXPECT_EQ(FileIn(encoder, "key-log.txt"), "") << "the option wins over the key";
}

TEST(EncoderStartUpOptions, LogFileKeyWithoutTheOptionOpensItOnceTheSettingsAreRead) {
  EncoderProcess encoder("LogFile=\"key-log.txt\"");
  ASSERT_TRUE(WriteWholeFile(encoder.Dir().File("key-log.txt"), "a line of an earlier run\n"));
  START_ENCODER_EXACTLY_OR_SKIP(encoder, {"-xml", "settings.xml", "-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = FileIn(encoder, "key-log.txt");
  EXPECT_TRUE(AppearInOrder(log, {"MAIN: System    PID ", "MAIN: Starting Encoder"})) << log;
  EXPECT_EQ(log.find("Initializing Application"), std::string::npos) << "logged before the settings were read";
  EXPECT_EQ(log.find("earlier run"), std::string::npos) << "the file starts empty at every start";
}

TEST(EncoderStartUpOptions, XmlPathWithAVariableOpensTheExpandedPath) {
  EncoderProcess encoder;
  START_ENCODER_EXACTLY_OR_SKIP(encoder, {"-xml", "${ENCODER_TEST_DIR}/settings.xml", "-logfile", "log.txt", "-ttl", "1"},
                       {{"ENCODER_TEST_DIR", encoder.Dir().Path()}});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  EXPECT_NE(encoder.Log().find(encoder.Dir().File("settings.xml")), std::string::npos) << encoder.Log();
  EXPECT_NE(encoder.Settings().find("Network=\"0\""), std::string::npos) << encoder.Settings();
}

// Elements nested that deep, each opened and closed.
std::string NestedElements(int depth) {
  std::string nested;
  for (int i = 0; i < depth; ++i) nested += "<a>";
  for (int i = 0; i < depth; ++i) nested += "</a>";
  return nested + "\r\n";
}

// The names in the encoder's folder.
std::set<std::string> FolderNames(const EncoderProcess& encoder) {
  std::set<std::string> names;
  if (DIR* folder = opendir(encoder.Dir().Path().c_str())) {
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    }
    closedir(folder);
  }
  return names;
}

// A mistyped command line ends the program at once: exit status 2, the word named and the usage,
// nothing opened or stored (the settings file stays as written, no log or backup appears); a
// help request prints the usage and ends with 0 the same way.
TEST(EncoderStartUpOptions, CommandLinesItDoesNotTakeEndItBeforeAnythingIsOpened) {
  struct Case {
    std::vector<std::string> words;  // after -xml settings.xml -logfile log.txt
    int status;
    const char* line;  // the first line of the output
  };
  const Case cases[] = {
      {{"-h"}, 0, "Usage: encoder [OPTION]..."},
      {{"--help", "-ttl", "1"}, 0, "Usage: encoder [OPTION]..."},
      {{"--frobnicate", "7"}, 2, "encoder: unknown option --frobnicate"},
      {{"-ttl"}, 2, "encoder: option -ttl needs its value N"},
      {{"-dip", "-ttl", "1"}, 2, "encoder: option -dip needs its value ADDRESS"},
      {{"-ttl", "1", "5"}, 2, "encoder: unexpected word \"5\" (options begin with '-')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EncoderProcess encoder;
    const std::string settings = encoder.Settings();
    const std::set<std::string> before = FolderNames(encoder);
    std::vector<std::string> words = {"-xml", "settings.xml", "-logfile", "log.txt"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    START_ENCODER_EXACTLY_OR_SKIP(encoder, words);
    // That it ended before opening anything is what the folder and the settings show below; the
    // wait only guards against a start that never ends (a sanitized start on two busy
    // processors took over 20 s).
    ASSERT_TRUE(encoder.WaitForExit());
    EXPECT_EQ(encoder.ExitStatus(), c.status) << encoder.Output();
    const std::string output = encoder.Output();
    EXPECT_EQ(output.substr(0, output.find('\n')), c.line) << output;
    EXPECT_NE(output.find("\n  -xml [FILE] "), std::string::npos) << output;
    EXPECT_EQ(output.find("DaderIrezevu64r"), std::string::npos) << "the banner of a start";
    EXPECT_EQ(encoder.Settings(), settings);
    EXPECT_EQ(FolderNames(encoder), before);
  }
}

// A settings path that names some other file (a text, a build file, a picture, a web page)
// refuses the start and leaves the file alone, byte for byte, with nothing beside it; a damaged
// settings file starts with its bytes kept beside it.
TEST(EncoderStartUpOptions, ASettingsPathNamingAnotherFileRefusesTheStart) {
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"notes.txt", "Meeting notes\nline two, longer than twenty bytes\n", "it does not begin with '<'"},
      {"pom.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<project xmlns=\"http://maven.apache.org/POM/4.0.0\"\n"
       "         xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
       "         xsi:schemaLocation=\"http://maven.apache.org/POM/4.0.0 http://maven.apache.org/xsd/maven-4.0.0.xsd\">\n"
       "  <modelVersion>4.0.0</modelVersion>\n  <groupId>org.example</groupId>\n  <artifactId>demo</artifactId>\n"
       "  <version>1.0-SNAPSHOT</version>\n  <packaging>jar</packaging>\n  <properties>\n"
       "    <maven.compiler.source>17</maven.compiler.source>\n"
       "    <maven.compiler.target>17</maven.compiler.target>\n  </properties>\n</project>\n",
       "it holds the element <modelVersion>"},
      {"picture.svg",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">\n"
       "  <circle cx=\"32\" cy=\"32\" r=\"30\" fill=\"teal\"/>\n</svg>\n",
       "it holds the element <circle>"},
      {"page.xhtml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
       "<head><title>Notes</title></head>\n<body><p>A page.</p></body>\n</html>\n",
       "it holds the declaration <!DOCTYPE"},
      // Cut short, another program's document is still not a settings file.
      {"cut-pom.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<project xmlns=\"http://maven.apache.org/POM/4.0.0\"\n"
       "         xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n",
       "it holds the root <project>"},
      {"cut-picture.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">\n  <rect x=\"1",
       "it holds the root <svg>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderProcess encoder;
    ASSERT_TRUE(WriteWholeFile(encoder.Dir().File(c.name), c.bytes));
    START_ENCODER_EXACTLY_OR_SKIP(encoder, {"-xml", c.name, "-logfile", "log.txt", "-ttl", "1"});
    ASSERT_TRUE(encoder.WaitForExit());
    EXPECT_EQ(encoder.ExitStatus(), 1) << encoder.Output();
    EXPECT_NE(encoder.Log().find(std::string("PROF: ") + c.name + " is not a settings file (" + c.reason +
                                 "): it is not written over"),
              std::string::npos)
        << encoder.Log();
    EXPECT_NE(encoder.Log().find("MAIN: The settings path names no settings file: not started"), std::string::npos);
    EXPECT_EQ(FileIn(encoder, c.name), c.bytes);
    EXPECT_EQ(FolderNames(encoder), (std::set<std::string>{"log.txt", c.name, "settings.xml"}));
  }
}

TEST(EncoderStartUpOptions, ADamagedSettingsFileIsKeptBesideItsReplacement) {
  EncoderProcess encoder;
  // Without its declaration the file counts as damaged, yet every setting in it still parses
  // (the safe ones of the test among them).
  const std::string damaged = encoder.Settings().substr(encoder.Settings().find("?>") + 2);
  ASSERT_TRUE(WriteWholeFile(encoder.Dir().File("settings.xml"), damaged));
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  EXPECT_TRUE(AppearInOrder(encoder.Log(), {"PROF: Corrupted XML, will rewritten", "PROF: Damaged ",
                                            "settings.xml kept as ", "settings.xml.damaged", "MAIN: Starting Encoder"}))
      << encoder.Log();
  EXPECT_EQ(FileIn(encoder, "settings.xml.damaged"), damaged);
  EXPECT_NE(encoder.Settings(), damaged);
}

// The encoder's own settings file, edited by hand or damaged, never keeps the service down: one
// that holds another element beside the section loads and keeps it; one nested past the parser's
// limit is kept aside as settings.xml.damaged and the service starts from the sound backup.
TEST(EncoderStartUpOptions, ItsOwnSettingsFileStartsTheServiceHoweverItWasEditedOrDamaged) {
  const struct {
    const char* name;
    std::string addition;  // put before the root's end tag
    bool damaged;
  } cases[] = {
      {"another element beside the section", "<Other A=\"1\"/>\r\n", false},
      {"elements nested past the parser's limit", NestedElements(30000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderProcess encoder;
    const std::string sound = encoder.Settings();
    std::string edited = sound;
    edited.insert(edited.rfind("</root>"), c.addition);
    ASSERT_TRUE(WriteWholeFile(encoder.Dir().File("settings.xml"), edited));
    ASSERT_TRUE(WriteWholeFile(encoder.Dir().File("settings.xml.bak"), sound));
    START_ENCODER_OR_SKIP(encoder, {"-ttl", "1"});
    ASSERT_TRUE(encoder.WaitForExit());
    EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
    EXPECT_EQ(encoder.Log().find("is not a settings file"), std::string::npos) << encoder.Log();
    EXPECT_TRUE(AppearInOrder(encoder.Log(), {"MAIN: Starting Encoder", "MAIN: Encoder close and finalization"}))
        << encoder.Log();
    if (c.damaged) {
      EXPECT_TRUE(AppearInOrder(encoder.Log(), {"PROF: Corrupted XML, will rewritten", "PROF: Damaged ",
                                                "PROF: Restored from backup", "MAIN: Starting Encoder"}))
          << encoder.Log();
      EXPECT_TRUE(FileIn(encoder, "settings.xml.damaged") == edited) << "the damaged file's bytes, kept whole";
      EXPECT_EQ(encoder.Settings().find("<a>"), std::string::npos);
    } else {
      EXPECT_NE(encoder.Settings().find(c.addition), std::string::npos) << encoder.Settings();
      EXPECT_EQ(FolderNames(encoder).count("settings.xml.damaged"), 0u);
    }
    EXPECT_NE(encoder.Settings().find("EnableReboot=\"0\""), std::string::npos) << "the service's own settings";
  }
}

}  // namespace
