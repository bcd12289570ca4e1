#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "common/PythonXml.h"
#include "common/TempDir.h"
#include "framework/xml/Xml.h"
#include "framework/xml/XmlProfile.h"

namespace {

constexpr const char* kProfileSection = "KV_HD_ENCODER";

// A settings text holding the pairs of the section.
std::string SettingsText(const std::string& attributes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root>\r\n <" +
         std::string(kProfileSection) + " " + attributes + "/>\r\n</root>\r\n";
}

// A settings text cut short inside its root element, after the section.
std::string DamagedText(const std::string& attributes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root>\r\n <" +
         std::string(kProfileSection) + " " + attributes + "/>\r\n";
}

// A settings text with elements nested that deep beside the section.
std::string NestedText(const std::string& attributes, int depth) {
  std::string nested;
  for (int i = 0; i < depth; ++i) nested += "<a>";
  for (int i = 0; i < depth; ++i) nested += "</a>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root>\r\n <" +
         std::string(kProfileSection) + " " + attributes + "/>\r\n" + nested + "\r\n</root>\r\n";
}

const std::string kMavenFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<project xmlns=\"http://maven.apache.org/POM/4.0.0\"\n"
    "         xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "         xsi:schemaLocation=\"http://maven.apache.org/POM/4.0.0 http://maven.apache.org/xsd/maven-4.0.0.xsd\">\n"
    "  <modelVersion>4.0.0</modelVersion>\n"
    "  <groupId>org.example</groupId>\n"
    "  <artifactId>demo</artifactId>\n"
    "  <version>1.0</version>\n"
    "</project>\n";
const std::string kSvgPicture =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">\n"
    "  <rect width=\"10\" height=\"10\" fill=\"red\"/>\n"
    "</svg>\n";
const std::string kXhtmlPage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Page</title></head><body><p>Text</p></body></html>\n";

// settings.xml as the encoder stored it after a sealed run, with a preset saved and values that
// need escaping.
const std::string kEncoderSettingsFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
    "<!--store e654c27314aaa693-->\r\n"
    "<root>\r\n"
    " <KV_HD_ENCODER DecryptionKey2=\"5db92253c53caa478afaf103db2c6a3de3345947488a4d2679a5421a7b363acc\" "
    "DecryptionKey1=\"d5f4ee280467cf49cdbeb3f22ac6721c\" EncryptionMode=\"3\" codecRecycleIntraBlock=\"0\" "
    "ShuffleMaxIndex=\"0\" EnableStuffing=\"0\" FEC=\"0\" Multiplex=\"2\" video_bits=\"8\" file422=\"1\" "
    "video_rate=\"25000\" video_type=\"12800720\" FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" "
    "DecoderIP=\"127.0.0.1\" DecoderIP2=\"127.0.0.1\" UseMPUDP=\"0\" EnableReboot=\"0\" LOG=\"0\" Meta_GPS_X=\"\" "
    "Meta_GPS_Y=\"\" udp_port=\"1770\" BufferSuze=\"0.8\" Network=\"0\" TargetBitrate=\"3000\" video_source=\"0\" "
    "PresetCurrentName=\"Studio &amp; field\" _Preset_0_Present=\"15\" _Preset_0_Name=\"Studio &amp; field\" "
    "_Preset_0__DecoderIP=\"127.0.0.1\" _Preset_0__FEC=\"24\" "
    "Meta_Network1=\"News &lt;live&gt; &quot;A&quot; &amp; B&apos;s\" Meta_Reporter=\"Zo\u00eb \u00c5ngstr\u00f6m\"/>\r\n"
    "</root>\r\n"
    "<!--store e654c27314aaa693-->\r\n";

bool IsSoundFile(const std::string& path) {
  CXmlDoc document;
  CXmlDoc::Open(&document, path.c_str());
  return document.GetError(nullptr) == 0 && document.IsComplete();
}

// The two files load as equal documents.
bool SameDocuments(const std::string& a, const std::string& b) {
  CXmlDoc first;
  CXmlDoc second;
  CXmlDoc::Open(&first, a.c_str());
  CXmlDoc::Open(&second, b.c_str());
  return first.Differs(second) == 0;
}

std::string ProfileStoredValue(const std::string& path, const char* key) {
  CXmlDoc document;
  CXmlDoc::Open(&document, path.c_str());
  char value[128];
  return document.GetValue(kProfileSection, key, value, sizeof(value)) < 0 ? "<absent>" : value;
}

// Files of the settings in a folder of their own, and the profile on them.
class ProfileFiles : public ::testing::Test {
 protected:
  std::string Settings() const { return folder_.File("settings.xml"); }
  std::string Backup() const { return Settings() + ".bak"; }
  std::string Folder() const { return folder_.Path() + "/"; }

  TempDir folder_;
  LogCapture log_;
};

// The program-wide profile; every test leaves the process without one.
class Profile : public ProfileFiles {
 protected:
  void TearDown() override { ProfileClose(); }
  void Open(int layout = 0) { ProfileOpen(Folder().c_str(), "settings.xml", kProfileSection, layout); }
  int Get(const char* key, int defaultValue = -1) { return g_ProfSect.GetInt(key, defaultValue); }
  bool BackupMatches() { return SameDocuments(Settings(), Backup()); }
  std::string InitLine(int layout) const {
    return "3 PROF: Init profile from file \"" + Settings() + "\" Section \"" + kProfileSection + "\" (HR" +
           std::to_string(layout) + ")";
  }
};

TEST_F(Profile, MissingFileWithoutBackupOpensEmptyAndTheFirstWriteCreatesIt) {
  Open();
  EXPECT_EQ(log_.Count(InitLine(0)), 1);
  EXPECT_EQ(log_.Count("3 PROF: Profile " + Settings() + " opened"), 1);
  EXPECT_EQ(Get("Anything", 4), 4);
  EXPECT_TRUE(IsSoundFile(Backup()));
  EXPECT_TRUE(BackupMatches());
  EXPECT_EQ(access(Settings().c_str(), F_OK), -1);

  g_ProfSect.SetString("DecoderIP", "127.0.0.1");
  EXPECT_EQ(ReadWholeFile(Settings()).find('\0'), std::string::npos);
  EXPECT_EQ(ProfileStoredValue(Settings(), "DecoderIP"), "127.0.0.1");
  ProfileClose();
  EXPECT_TRUE(BackupMatches());
  EXPECT_EQ(ProfileStoredValue(Backup(), "DecoderIP"), "127.0.0.1");
}

TEST_F(Profile, SoundLoadsAndClosesLeaveTheBackupEqualToTheFile) {
  ASSERT_TRUE(WriteWholeFile(Settings(), SettingsText("A=\"1\" B=\"two\"")));
  ASSERT_TRUE(WriteWholeFile(Backup(), SettingsText("A=\"old\"")));
  Open(1);
  EXPECT_EQ(log_.Count(InitLine(1)), 1);
  EXPECT_EQ(log_.Count("3 PROF: BackUp XmlProfile complete"), 1);
  EXPECT_TRUE(BackupMatches());
  EXPECT_EQ(Get("A"), 1);
  g_ProfSect.SetInt("A", 2);
  ProfileReopen(1);
  EXPECT_TRUE(BackupMatches());
  EXPECT_EQ(Get("A"), 2);
  ProfileClose();
  EXPECT_EQ(log_.Count("3 PROF: start ProfileClose"), 1);
  EXPECT_EQ(log_.Count("3 PROF: Store before close"), 2);
  EXPECT_EQ(log_.Count("3 PROF: Close XmlProfile complete"), 2);
  EXPECT_EQ(log_.Count("3 PROF: exit ProfileClose"), 1);
  EXPECT_TRUE(BackupMatches());
  EXPECT_EQ(ProfileStoredValue(Settings(), "B"), "two");
}

TEST_F(Profile, MissingOrNearEmptyFileIsRestoredFromASoundBackup) {
  for (const std::string& settings : {std::string("<missing>"), std::string(), std::string(20, ' ')}) {
    SCOPED_TRACE(settings);
    unlink(Settings().c_str());
    if (settings != "<missing>") {
      ASSERT_TRUE(WriteWholeFile(Settings(), settings));
    }
    ASSERT_TRUE(WriteWholeFile(Backup(), SettingsText("A=\"7\"")));
    log_.Clear();
    Open();
    EXPECT_EQ(log_.Count("4 PROF: Settings file " + Settings() + " missing or empty"), 1);
    EXPECT_EQ(log_.Count("3 PROF: Restored from backup"), 1);
    EXPECT_EQ(Get("A"), 7);
    EXPECT_EQ(ProfileStoredValue(Settings(), "A"), "7");
    EXPECT_TRUE(BackupMatches());
    ProfileClose();
  }
}

// Whatever did not load as settings keeps its bytes in a file beside it, as private as it was,
// before any store writes over it; sound, missing and blank files leave no such copy.
TEST_F(Profile, FilesThatDidNotLoadAsSettingsAreKeptBeforeAnythingWritesOverThem) {
  const std::string sound = SettingsText("A=\"5\"");
  struct Case {
    const char* name;
    std::string settings;  // "<missing>": no file
    std::string backup;
    bool settingsKept;
    bool backupKept;
    int value;  // of A after the load
  };
  const Case cases[] = {
      {"damaged, sound backup", DamagedText("A=\"1\""), sound, true, false, 5},
      {"damaged, no backup", DamagedText("A=\"1\""), "<missing>", true, false, -1},
      {"without declaration", "<root>\r\n <KV_HD_ENCODER A=\"1\"/>\r\n</root>\r\n", "<missing>", true, false, 1},
      {"too short to load", "<root><KV_HD_ENCODER", sound, true, false, 5},
      {"zero bytes before the text", std::string(8, '\0') + sound, "<missing>", true, false, -1},
      {"nested past the parser's limit, sound backup", NestedText("A=\"1\"", 200), sound, true, false, 5},
      {"nested past the parser's limit, no backup", NestedText("A=\"1\"", 200), "<missing>", true, false, 1},
      // Stored, "<<![CDATA[a/>" would turn into a CDATA section that hides the section.
      {"written back otherwise than read, sound backup",
       "<?xml version=\"1.0\"?>\r\n<root><<![CDATA[a/><KV_HD_ENCODER A=\"1\"/></root>\r\n", sound, true, false, 5},
      {"both damaged", DamagedText("A=\"1\""), DamagedText("A=\"9\""), true, true, -1},
      {"missing, damaged backup", "<missing>", DamagedText("A=\"9\""), false, true, -1},
      {"blank", std::string(30, ' '), sound, false, false, 5},
      {"sound", SettingsText("A=\"2\""), DamagedText("A=\"9\""), false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : {Settings(), Backup(), Settings() + ".damaged", Backup() + ".damaged"}) {
      unlink(path.c_str());
    }
    if (c.settings != "<missing>") {
      ASSERT_TRUE(WriteWholeFile(Settings(), c.settings));
      ASSERT_EQ(chmod(Settings().c_str(), 0640), 0);
    }
    if (c.backup != "<missing>") {
      ASSERT_TRUE(WriteWholeFile(Backup(), c.backup));
      ASSERT_EQ(chmod(Backup().c_str(), 0600), 0);
    }
    log_.Clear();
    Open();
    EXPECT_EQ(Get("A"), c.value);
    g_ProfSect.SetInt("C", 3);
    ProfileReopen(1);
    ProfileClose();
    EXPECT_EQ(ProfileStoredValue(Settings(), "C"), "3");
    const std::string kept = Settings() + ".damaged";
    EXPECT_EQ(ReadWholeFile(kept), c.settingsKept ? c.settings : "");
    EXPECT_EQ(access(kept.c_str(), F_OK) == 0, c.settingsKept);
    EXPECT_EQ(log_.Count("4 PROF: Damaged " + Settings() + " kept as " + kept), c.settingsKept ? 1 : 0);
    const std::string keptBackup = Backup() + ".damaged";
    EXPECT_EQ(ReadWholeFile(keptBackup), c.backupKept ? c.backup : "");
    EXPECT_EQ(log_.Count("4 PROF: Damaged " + Backup() + " kept as " + keptBackup), c.backupKept ? 1 : 0);
    struct stat status;
    if (c.settingsKept && stat(kept.c_str(), &status) == 0) {
      EXPECT_EQ(status.st_mode & 0777, 0640u);
    }
    if (c.backupKept && stat(keptBackup.c_str(), &status) == 0) {
      EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
  }
}

TEST_F(Profile, OnlyTheNewestDamageIsKept) {
  for (const char* value : {"1", "2"}) {
    ASSERT_TRUE(WriteWholeFile(Settings(), DamagedText(std::string("A=\"") + value + "\"")));
    Open();
    ProfileClose();
  }
  EXPECT_EQ(ReadWholeFile(Settings() + ".damaged"), DamagedText("A=\"2\""));
}

// A path that names some other file (a typo, a text, a picture, a build file, a web page) is
// refused: no document, nothing written beside it or over it, and the opener learns of it.
TEST_F(Profile, FilesThatHoldNoSettingsAreRefusedAndNeverWritten) {
  struct Case {
    const char* name;
    std::string settings;  // "<missing>": no file
    std::string backup;
    bool backupRefused;  // else the settings file
    const char* reason;
  };
  const char* const notMarkup = "it does not begin with '<'";
  const Case cases[] = {
      {"a text", "My notes\nline two\n", "<missing>", false, notMarkup},
      {"a long text", "# Title\n\n" + std::string(200, 'x') + "\n", SettingsText("A=\"5\""), false, notMarkup},
      {"a program", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + std::string(100, '\0'), "<missing>", false,
       notMarkup},
      {"after a byte-order mark", "\xEF\xBB\xBFname=value\n", "<missing>", false, notMarkup},
      {"a backup that is a text", SettingsText("A=\"5\""), "not a settings backup\n", true, notMarkup},
      {"a missing file with a text as its backup", "<missing>", "notes\n", true, notMarkup},
      {"a build file", kMavenFile, "<missing>", false, "it holds the element <modelVersion>"},
      // Cut short, a document of another root is still someone else's.
      {"a build file cut before its first child element", kMavenFile.substr(0, kMavenFile.find("\n  <modelVersion")),
       "<missing>", false, "it holds the root <project>"},
      {"a picture cut inside its first element", kSvgPicture.substr(0, kSvgPicture.find(" height=\"10\" fill")),
       SettingsText("A=\"5\""), false, "it holds the root <svg>"},
      {"a picture without a declaration", kSvgPicture, "<missing>", false, "it holds the element <rect>"},
      {"a web page", kXhtmlPage, SettingsText("A=\"5\""), false, "it holds the declaration <!DOCTYPE"},
      {"a backup that is a build file", SettingsText("A=\"5\""), kMavenFile, true,
       "it holds the element <modelVersion>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : {Settings(), Backup(), Settings() + ".damaged"}) unlink(path.c_str());
    if (c.settings != "<missing>") {
      ASSERT_TRUE(WriteWholeFile(Settings(), c.settings));
    }
    if (c.backup != "<missing>") {
      ASSERT_TRUE(WriteWholeFile(Backup(), c.backup));
    }
    log_.Clear();
    EXPECT_FALSE(ProfileOpen(Folder().c_str(), "settings.xml", kProfileSection, 0));
    const std::string refused = c.backupRefused ? Backup() : Settings();
    EXPECT_EQ(log_.Count("5 PROF: " + refused + " is not a settings file (" + c.reason + "): it is not written over"),
              1);
    EXPECT_EQ(Get("A"), -1);
    g_ProfSect.SetInt("C", 3);
    ProfileReopen(1);
    ProfileBackup();
    ProfileClose();
    EXPECT_EQ(ReadWholeFile(Settings()), c.settings == "<missing>" ? "" : c.settings);
    EXPECT_EQ(access(Settings().c_str(), F_OK) == 0, c.settings != "<missing>");
    EXPECT_EQ(ReadWholeFile(Backup()), c.backup == "<missing>" ? "" : c.backup);
    EXPECT_EQ(access(Backup().c_str(), F_OK) == 0, c.backup != "<missing>");
    EXPECT_EQ(access((Settings() + ".damaged").c_str(), F_OK), -1);
  }
  // A sound file opens as before.
  ASSERT_TRUE(WriteWholeFile(Settings(), SettingsText("A=\"5\"")));
  unlink(Backup().c_str());
  EXPECT_TRUE(ProfileOpen(Folder().c_str(), "settings.xml", kProfileSection, 0));
  EXPECT_EQ(Get("A"), 5);
}

// A settings file that turns into another file while its settings are loaded is not reloaded
// nor written over, by writes, reloads or the close; the settings held stay in use.
TEST_F(Profile, AFileTurnedIntoAnotherWhileLoadedIsNeitherReloadedNorWritten) {
  for (const std::string& other : {std::string("notes written over the settings\n"), kMavenFile}) {
    SCOPED_TRACE(other);
    for (const std::string& path : {Settings(), Backup()}) unlink(path.c_str());
    ASSERT_TRUE(WriteWholeFile(Settings(), SettingsText("A=\"1\"")));
    Open();
    ASSERT_TRUE(WriteWholeFile(Settings(), other));
    log_.Clear();
    ProfileReopen(1);
    EXPECT_EQ(log_.Count("5 PROF: Settings of " + Settings() + " kept as they were loaded"), 1);
    EXPECT_EQ(Get("A"), 1);
    g_ProfSect.SetInt("B", 2);
    EXPECT_EQ(Get("B"), 2);
    ProfileReopen(0);
    ProfileClose();
    EXPECT_EQ(ReadWholeFile(Settings()), other);
    EXPECT_EQ(ProfileStoredValue(Backup(), "B"), "2") << "the backup is still the profile's own";
    EXPECT_EQ(access((Settings() + ".damaged").c_str(), F_OK), -1);
  }
}

// Every record of the file the encoder stores (declaration, store marks, root, section, the keys
// of a sealed run and of a saved preset, values that need escaping) loads as settings, and a store
// and a reload give the same bytes back.
TEST_F(Profile, TheEncodersOwnSettingsFileLoadsAndAStoreAndAReloadKeepItWhole) {
  ASSERT_TRUE(WriteWholeFile(Settings(), kEncoderSettingsFile));
  Open();
  EXPECT_EQ(log_.Count("5 PROF: Corrupted XML, will rewritten"), 0);
  const auto expectValues = [&] {
    char text[128];
    EXPECT_STREQ(g_ProfSect.GetString("Meta_Network1", text, "", sizeof(text)), "News <live> \"A\" & B's");
    EXPECT_STREQ(g_ProfSect.GetString("Meta_Reporter", text, "", sizeof(text)), "Zo\u00eb \u00c5ngstr\u00f6m");
    EXPECT_STREQ(g_ProfSect.GetString("DecryptionKey1", text, "", sizeof(text)), "d5f4ee280467cf49cdbeb3f22ac6721c");
    EXPECT_STREQ(g_ProfSect.GetString("_Preset_0_Name", text, "", sizeof(text)), "Studio & field");
    EXPECT_EQ(Get("EncryptionMode"), 3);
    EXPECT_EQ(Get("_Preset_0__FEC"), 24);
  };
  expectValues();
  EXPECT_EQ(ReadWholeFile(Backup()), kEncoderSettingsFile);
  g_ProfSect.SetInt("EncryptionMode", 3);  // the value it holds: the file is stored again
  EXPECT_EQ(ReadWholeFile(Settings()), kEncoderSettingsFile);
  ProfileReopen(1);
  expectValues();
  ProfileClose();
  EXPECT_EQ(ReadWholeFile(Settings()), kEncoderSettingsFile);
  EXPECT_EQ(ReadWholeFile(Backup()), kEncoderSettingsFile);
}

// A settings file edited beyond what the program writes is still its settings file: it loads,
// and every store keeps what else it holds.
TEST_F(Profile, ASettingsFileThatHoldsMoreThanSettingsLoadsAndKeepsAllOfIt) {
  const struct {
    const char* name;
    std::string settings;
    std::vector<std::string> kept;  // texts the file holds after every store
  } cases[] = {
      {"another element beside the section",
       "<?xml version=\"1.0\"?>\r\n<root>\r\n <KV_HD_ENCODER A=\"5\"/>\r\n <Other A=\"1\"/>\r\n</root>\r\n",
       {"<Other A=\"1\"/>"}},
      {"an element inside another",
       "<?xml version=\"1.0\"?>\r\n<root><Other><x B=\"2\"/></Other><KV_HD_ENCODER A=\"5\"/></root>\r\n",
       {"<Other>", "<x B=\"2\"/>", "</Other>"}},
      {"attributes of the root", "<?xml version=\"1.0\"?>\r\n<root version=\"2\"><KV_HD_ENCODER A=\"5\"/></root>\r\n",
       {"<root version=\"2\">"}},
      // The library's parser ends a comment at its first '>': the rest is stored as text.
      {"a comment that holds a '>'",
       "<?xml version=\"1.0\"?>\r\n<root><!-- a -> b --><KV_HD_ENCODER A=\"5\"/></root>\r\n",
       {"b -->"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : {Settings(), Backup()}) unlink(path.c_str());
    ASSERT_TRUE(WriteWholeFile(Settings(), c.settings));
    log_.Clear();
    EXPECT_TRUE(ProfileOpen(Folder().c_str(), "settings.xml", kProfileSection, 0));
    EXPECT_EQ(Get("A"), 5);
    g_ProfSect.SetInt("B", 2);
    ProfileReopen(1);
    EXPECT_EQ(Get("B"), 2);
    ProfileClose();
    EXPECT_FALSE(log_.Contains("is not a settings file"));
    EXPECT_EQ(access((Settings() + ".damaged").c_str(), F_OK), -1);
    for (const std::string& path : {Settings(), Backup()}) {
      const std::string stored = ReadWholeFile(path);
      EXPECT_EQ(ProfileStoredValue(path, "B"), "2") << stored;
      for (const std::string& text : c.kept) EXPECT_NE(stored.find(text), std::string::npos) << text << "\n" << stored;
      const ChildResult python = PythonReadsXmlSection(path, kProfileSection, {{"A", "5"}, {"B", "2"}});
      EXPECT_TRUE(python.exited && python.status == 0) << python.output << "\n" << stored;
    }
  }
}

TEST_F(ProfileFiles, AFileThatCannotBeReadIsNeverWritten) {
  ASSERT_TRUE(WriteWholeFile(Settings(), "secret notes\n"));
  ASSERT_EQ(chmod(folder_.Path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(Settings().c_str(), 0222), 0);  // writable, not readable
  const ChildResult child = RunInChild([&] {
    if (!DropToUnprivilegedUser()) exit(99);
    const bool opened = ProfileOpen(Folder().c_str(), "settings.xml", kProfileSection, 0);
    g_ProfSect.SetInt("A", 2);
    ProfileClose();
    exit(opened ? 1 : 0);
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find("PROF: Can't read " + Settings() + " err 13 "), std::string::npos) << child.output;
  ASSERT_EQ(chmod(Settings().c_str(), 0644), 0);
  EXPECT_EQ(ReadWholeFile(Settings()), "secret notes\n");
  EXPECT_EQ(access(Backup().c_str(), F_OK), -1);
}

TEST_F(Profile, DamagedFileIsRestoredFromASoundBackup) {
  ASSERT_TRUE(WriteWholeFile(Settings(), DamagedText("A=\"1\"")));
  ASSERT_TRUE(WriteWholeFile(Backup(), SettingsText("A=\"5\" B=\"6\"")));
  Open();
  EXPECT_EQ(log_.Count("5 PROF: Corrupted XML, will rewritten"), 1);
  EXPECT_EQ(log_.Count("3 PROF: Restored from backup"), 1);
  EXPECT_EQ(Get("A"), 5);
  EXPECT_EQ(Get("B"), 6);
  EXPECT_TRUE(IsSoundFile(Settings()));
  EXPECT_TRUE(BackupMatches());

  // Damage at a reload is mended the same way.
  ASSERT_TRUE(WriteWholeFile(Settings(), DamagedText("A=\"1\"")));
  log_.Clear();
  ProfileReopen(0);
  EXPECT_EQ(log_.Count("3 PROF: Restored from backup"), 1);
  EXPECT_EQ(Get("A"), 5);
}

TEST_F(Profile, DamagedFileWithoutSoundBackupKeepsWhatParsed) {
  // Without its declaration the file counts as damaged, yet its elements parse.
  const std::string undeclared = "<root>\r\n <KV_HD_ENCODER A=\"1\"/>\r\n</root>\r\n";
  const std::string damagedBackup = DamagedText("A=\"9\"");
  for (bool withBackup : {false, true}) {
    SCOPED_TRACE(withBackup);
    ASSERT_TRUE(WriteWholeFile(Settings(), undeclared));
    unlink(Backup().c_str());
    if (withBackup) {
      ASSERT_TRUE(WriteWholeFile(Backup(), damagedBackup));
    }
    log_.Clear();
    Open();
    EXPECT_EQ(log_.Count("5 PROF: Corrupted XML, will rewritten"), 1);
    EXPECT_EQ(log_.Count("3 PROF: Restored from backup"), 0);
    EXPECT_EQ(Get("A"), 1);
    EXPECT_EQ(ReadWholeFile(Settings()), undeclared);
    EXPECT_EQ(ReadWholeFile(Backup()), withBackup ? damagedBackup : "");

    g_ProfSect.SetInt("C", 3);
    EXPECT_TRUE(IsSoundFile(Settings()));
    EXPECT_EQ(ProfileStoredValue(Settings(), "A"), "1");
    EXPECT_EQ(ProfileStoredValue(Settings(), "C"), "3");
    ProfileBackup();
    ProfileClose();
    // Only a document whose file passed the check at load goes into the backup; the log says
    // what became of it.
    EXPECT_EQ(log_.Count("4 PROF: Settings loaded damaged, " + Backup() + " kept"), withBackup ? 3 : 0);
    EXPECT_EQ(log_.Count("4 PROF: Settings loaded damaged, not backed up: " + Backup() + " not made"),
              withBackup ? 0 : 3);
    EXPECT_EQ(ReadWholeFile(Backup()), withBackup ? damagedBackup : "");
    EXPECT_EQ(access(Backup().c_str(), F_OK) == 0, withBackup);

    // Stored whole by the write, the file passes the check at the next load.
    Open();
    EXPECT_EQ(log_.Count("5 PROF: Corrupted XML, will rewritten"), 1);
    EXPECT_TRUE(BackupMatches());
    ProfileClose();
  }
}

// A damaged settings file whose readable part is another document (its root closed, another
// element after it, that one cut short) goes on from the defaults: stored as read, it would be a
// file the next start refuses.
TEST_F(Profile, WhatCanBeReadOfADamagedFileIsUsedOnlyWhenItIsSettings) {
  const std::string damaged = "<?xml version=\"1.0\"?>\r\n<root><KV_HD_ENCODER A=\"1\"/></root>\r\n"
                              "<other><x/></other>\r\n<cut>";
  ASSERT_TRUE(WriteWholeFile(Settings(), damaged));
  EXPECT_TRUE(ProfileOpen(Folder().c_str(), "settings.xml", kProfileSection, 0));
  EXPECT_EQ(log_.Count("4 PROF: What could be read of " + Settings() +
                       " does not store as settings: going on from the defaults"),
            1);
  EXPECT_EQ(Get("A"), -1);
  ProfileClose();
  EXPECT_EQ(ReadWholeFile(Settings() + ".damaged"), damaged);
  EXPECT_TRUE(ProfileOpen(Folder().c_str(), "settings.xml", kProfileSection, 0)) << ReadWholeFile(Settings());
  EXPECT_TRUE(IsSoundFile(Settings()));
}

TEST_F(Profile, DamagedFileAndBackupLeaveNothingToParse) {
  // An element left open loses its whole level: the settings start empty.
  ASSERT_TRUE(WriteWholeFile(Settings(), DamagedText("A=\"1\"")));
  ASSERT_TRUE(WriteWholeFile(Backup(), DamagedText("A=\"9\"")));
  Open();
  EXPECT_EQ(Get("A"), -1);
  g_ProfSect.SetInt("C", 3);
  EXPECT_TRUE(IsSoundFile(Settings()));
  EXPECT_EQ(ProfileStoredValue(Settings(), "C"), "3");
  EXPECT_EQ(ReadWholeFile(Backup()), DamagedText("A=\"9\""));
}

TEST_F(Profile, AnEmptyDocumentNeverReplacesABackupThatHoldsSettings) {
  const std::string damagedBackup = DamagedText("A=\"9\"");
  ASSERT_TRUE(WriteWholeFile(Backup(), damagedBackup));
  Open();
  EXPECT_EQ(Get("A"), -1);
  EXPECT_EQ(log_.Count("4 PROF: Empty settings not written over " + Backup()), 1);
  ProfileClose();
  EXPECT_EQ(ReadWholeFile(Backup()), damagedBackup);
}

TEST_F(Profile, ReopenWithoutStoringTakesUpTheFileAndBacksUpTheHeldDocumentFirst) {
  ASSERT_TRUE(WriteWholeFile(Settings(), SettingsText("A=\"1\"")));
  Open();
  ASSERT_TRUE(WriteWholeFile(Settings(), SettingsText("A=\"2\" Web=\"yes\"")));
  log_.Clear();
  ProfileReopen(0);
  EXPECT_EQ(Get("A"), 2);
  const std::vector<std::string> lines = log_.Starting("");
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("4 PROF: NO Store before close"), at("3 PROF: BackUp XmlProfile complete"));
  EXPECT_LT(at("3 PROF: BackUp XmlProfile complete"), at("3 PROF: Close XmlProfile complete"));
  EXPECT_LT(at("3 PROF: Close XmlProfile complete"), at("3 PROF: Open XML " + Settings()));
  EXPECT_TRUE(BackupMatches());

  // Deleting the file no longer resets the settings: the backup written at close brings it back.
  unlink(Settings().c_str());
  ProfileReopen(0);
  EXPECT_EQ(Get("A"), 2);
  EXPECT_EQ(ProfileStoredValue(Settings(), "Web"), "yes");

  ProfileReopen(1);
  ASSERT_TRUE(WriteWholeFile(Backup(), ""));
  ProfileBackup();
  EXPECT_TRUE(BackupMatches());
}

TEST_F(Profile, SecondOpenDoesNothingAndCloseLeavesAViewWithoutStore) {
  ASSERT_TRUE(WriteWholeFile(Settings(), SettingsText("A=\"1\"")));
  Open();
  TempDir other;
  ProfileOpen((other.Path() + "/").c_str(), "settings.xml", "Other", 0);
  EXPECT_EQ(log_.Starting("3 PROF: Init profile").size(), 1u);
  EXPECT_STREQ(g_ProfSect.Section(), kProfileSection);
  EXPECT_EQ(Get("A"), 1);

  ProfileClose();
  ProfileClose();
  EXPECT_EQ(log_.Count("3 PROF: start ProfileClose"), 1);
  EXPECT_FALSE(g_ProfSect.HasProfile());
  EXPECT_EQ(Get("A"), -1);
  const std::string stored = ReadWholeFile(Settings());
  g_ProfSect.SetInt("A", 3);
  EXPECT_EQ(ReadWholeFile(Settings()), stored);

  // Closed, it opens again.
  Open();
  EXPECT_EQ(Get("A"), 1);
}

TEST_F(ProfileFiles, OpeningWithoutAnyNameGivesAViewOfDefaults) {
  const ChildResult child = RunInChild([] {
    ProfileOpen(nullptr, nullptr, nullptr, 0);
    g_ProfSect.SetInt("A", 3);
    const bool defaults = !g_ProfSect.HasProfile() && g_ProfSect.GetInt("A", 5) == 5;
    ProfileOpen("/nonexistent/", "settings.xml", kProfileSection, 0);  // the once-flag holds
    exit(defaults && !g_ProfSect.HasProfile() ? 0 : 1);
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_EQ(child.output.find("Init profile"), std::string::npos);
}

TEST_F(ProfileFiles, WriteProtectedFileGivesDefaultsAndNeverChanges) {
  const std::string text = SettingsText("A=\"1\"");
  ASSERT_TRUE(WriteWholeFile(Settings(), text));
  ASSERT_EQ(chmod(folder_.Path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(Settings().c_str(), 0444), 0);
  // Root may write anything: the protection is seen by an unprivileged user.
  const ChildResult child = RunInChild([&] {
    if (!DropToUnprivilegedUser()) exit(99);
    ProfileOpen(Folder().c_str(), "settings.xml", kProfileSection, 0);
    g_ProfSect.SetInt("A", 2);
    g_ProfSect.SetString("B", "x");
    const bool defaults = g_ProfSect.GetInt("A", 9) == 9;
    ProfileReopen(1);
    ProfileBackup();
    ProfileClose();
    exit(defaults ? 0 : 1);
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find("PROF: Cant access to " + Settings() + ", write protected"),
            std::string::npos);
  EXPECT_EQ(ReadWholeFile(Settings()), text);
  EXPECT_EQ(access(Backup().c_str(), F_OK), -1);
}

TEST_F(ProfileFiles, OverlongPathOpensNoProfile) {
  const std::string folder = "/" + std::string(kProfilePathLength, 'd') + "/";
  ProfileOpen(folder.c_str(), "settings.xml", kProfileSection, 0);
  EXPECT_FALSE(g_ProfSect.HasProfile());
  EXPECT_EQ(log_.Starting("5 PROF: Settings path too long").size(), 1u);
  // Nothing was opened, so a proper open still works.
  ProfileOpen(Folder().c_str(), "settings.xml", kProfileSection, 0);
  EXPECT_TRUE(g_ProfSect.HasProfile());
  ProfileClose();
}

// The value rules, on a profile of its own.
class XmlProfileValues : public ProfileFiles {
 protected:
  void SetUp() override { profile_.Load(); }
  int Int(const char* key) { return profile_.GetInt(kProfileSection, key, -7); }

  XmlProfile profile_{Settings().c_str(), kProfileSection, false};
};

// A number beyond 32 bits reads as the default, never as its low 32 bits (4294967295 once read -1).
TEST_F(XmlProfileValues, IntegersReadWithBaseDetectionAndNothingAfterTheNumber) {
  struct Case {
    const char* stored;
    int expected;
  };
  const Case cases[] = {
      {"0x10", 16},       {"0X1f", 31}, {"010", 8},       {" 12", 12}, {"-5", -5},
      {"4294967295", -7}, {"08", -7},   {"12 ", -7},      {"", -7},    {"abc", -7},
      {"0x", -7},         {"12abc", -7}, {"1.5", -7},     {"0", 0},
  };
  for (const Case& c : cases) {
    profile_.SetString(kProfileSection, "Value", c.stored);
    EXPECT_EQ(Int("Value"), c.expected) << '"' << c.stored << '"';
  }
  EXPECT_EQ(Int("Missing"), -7);
}

TEST_F(XmlProfileValues, DoublesReadWholeAndDefaultsComeBackExactly) {
  struct Case {
    const char* stored;
    double expected;
  };
  const Case cases[] = {{"1.25", 1.25}, {"-3e2", -300}, {"1.25 ", 0.1234567}, {"", 0.1234567},
                        {"x", 0.1234567}};
  for (const Case& c : cases) {
    profile_.SetString(kProfileSection, "Value", c.stored);
    EXPECT_EQ(profile_.GetDouble(kProfileSection, "Value", 0.1234567), c.expected) << c.stored;
  }
  EXPECT_EQ(profile_.GetDouble(kProfileSection, "Missing", 1e300), 1e300);
}

TEST_F(XmlProfileValues, KeysAreNormalisedAlikeOnWriteAndRead) {
  EXPECT_EQ(profile_.SetString(kProfileSection, "a b", "1"), 1);
  EXPECT_EQ(log_.Count("4 PROF: Forbidden symbol in XML key name - ' ' key name a b"), 1);
  EXPECT_EQ(ProfileStoredValue(Settings(), "a_b"), "1");
  EXPECT_EQ(Int("a b"), 1);
  EXPECT_EQ(Int("a_b"), 1);

  profile_.SetString(kProfileSection, "x!\"#$%&'()*+,/;<=>?@[\\]^`{|}~\t-.:_\xC3\xA9", "2");
  const std::string cleaned = "x" + std::string(29, '_') + "-.:_\xC3\xA9";
  EXPECT_EQ(ProfileStoredValue(Settings(), cleaned.c_str()), "2");

  const std::string longKey(70, 'k');
  profile_.SetString(kProfileSection, longKey.c_str(), "3");
  EXPECT_EQ(ProfileStoredValue(Settings(), std::string(63, 'k').c_str()), "3");
  EXPECT_EQ(Int(longKey.c_str()), 3);
  EXPECT_EQ(log_.Starting("4 PROF: Forbidden").size(), 2u);
}

TEST_F(XmlProfileValues, WritesReachTheFileAtOnceAndNullValuesRemoveKeys) {
  EXPECT_EQ(profile_.SetString(kProfileSection, "A", "x & <y>"), 1);
  EXPECT_EQ(ProfileStoredValue(Settings(), "A"), "x & <y>");
  char text[4];
  EXPECT_EQ(profile_.GetString(kProfileSection, "A", "", text, sizeof(text)), 7);
  EXPECT_STREQ(text, "x &");
  EXPECT_EQ(profile_.SetString(kProfileSection, "A", nullptr), 1);
  EXPECT_EQ(ProfileStoredValue(Settings(), "A"), "<absent>");
  EXPECT_EQ(profile_.GetString(kProfileSection, "A", "dflt", text, sizeof(text)), 4);
  EXPECT_STREQ(text, "dfl");
}

TEST_F(XmlProfileValues, RequestErrorsLeaveEverythingAlone) {
  char text[8] = "keep";
  EXPECT_EQ(profile_.GetString(kProfileSection, nullptr, "d", text, sizeof(text)), 0);
  EXPECT_EQ(profile_.GetString(kProfileSection, "A", "d", nullptr, 8), 0);
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(log_.Count("5 PROF: XML REQUEST ERROR !!! id or result=NULL!!!"), 2);
  profile_.SetString(kProfileSection, "A", "1");
  const std::string stored = ReadWholeFile(Settings());
  EXPECT_EQ(profile_.SetString(kProfileSection, nullptr, "v"), 0);
  EXPECT_EQ(profile_.SetString(kProfileSection, "", "v"), 0);
  EXPECT_EQ(ReadWholeFile(Settings()), stored);
  EXPECT_EQ(log_.Count("5 PROF: Empty XML key name, nothing written"), 2);
}

TEST_F(XmlProfileValues, WithoutDocumentReadsGiveDefaultsAndWritesFail) {
  profile_.Unload(true);
  EXPECT_FALSE(profile_.HasDocument());
  EXPECT_EQ(profile_.SetString(kProfileSection, "A", "1"), 0);
  char text[8];
  EXPECT_EQ(profile_.GetString(kProfileSection, "A", "dflt", text, sizeof(text)), 4);
  EXPECT_STREQ(text, "dflt");
  EXPECT_EQ(Int("A"), -7);
  EXPECT_FALSE(profile_.Backup());
}

TEST_F(XmlProfileValues, ValuesASettingsFileCannotHoldAreRefusedAndNothingIsStored) {
  ASSERT_EQ(profile_.SetString(kProfileSection, "A", "kept"), 1);
  const std::string stored = ReadWholeFile(Settings());
  const char* refused[] = {"a\x01", "\x1B[31m", "x\x7F\x08", "bad\xFF", "cut\xC3", "\xC0\xAF",
                           "\xED\xA0\x80", "\xEF\xBF\xBE", "secret\x0B"};
  for (const char* value : refused) {
    EXPECT_EQ(profile_.SetString(kProfileSection, "A", value), 0) << value;
    EXPECT_EQ(profile_.SetString(kProfileSection, "B", value), 0) << value;
  }
  EXPECT_EQ(profile_.SetString(kProfileSection, "K\xFF", "1"), 0);
  EXPECT_EQ(ReadWholeFile(Settings()), stored);
  EXPECT_EQ(ProfileStoredValue(Settings(), "A"), "kept");
  EXPECT_EQ(log_.Count("5 PROF: Value of A holds control bytes or invalid UTF-8, nothing written"),
            std::size(refused));
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find("secret"), std::string::npos);

  // Tab, line feed, carriage return and every valid character stay settable.
  const std::string allowed = "\t\n\r x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F";
  EXPECT_EQ(profile_.SetString(kProfileSection, "A", allowed.c_str()), 1);
  char text[64];
  profile_.GetString(kProfileSection, "A", "", text, sizeof(text));
  EXPECT_EQ(std::string(text), allowed);
}

TEST_F(ProfileFiles, PythonReadsEveryStoredFileEvenAfterALenientLoad) {
  // A file edited by hand: control bytes, a stray byte, bare markup, a reference to a forbidden
  // character. It loads; what the profile stores from it must be XML for any reader.
  ASSERT_TRUE(WriteWholeFile(
      Settings(), SettingsText("Old=\"a\x01" "b\" Raw=\"x&y<z\xFF\" Ref=\"&#2;q\" Ok=\"&#233;\"")));
  XmlProfile profile(Settings().c_str(), kProfileSection, true);
  profile.Load();
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Markup", "<a href=\"x\">&amp; 'q' </a>"},
      {"Text", "plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"Refs", "&#1; &#x41; &lt;"},
      {"Empty", ""},
  };
  for (const auto& [key, value] : values) {
    ASSERT_EQ(profile.SetString(kProfileSection, key.c_str(), value.c_str()), 1) << key;
  }
  std::vector<std::pair<std::string, std::string>> expected = values;
  expected.push_back({"Old", "a\xEF\xBF\xBD" "b"});
  expected.push_back({"Raw", "x&y<z\xEF\xBF\xBD"});
  expected.push_back({"Ref", "\xEF\xBF\xBDq"});
  expected.push_back({"Ok", "\xC3\xA9"});
  profile.Unload(true);  // stores the file and its backup
  for (const std::string& path : {Settings(), Backup()}) {
    const ChildResult result = PythonReadsXmlSection(path, kProfileSection, expected);
    EXPECT_TRUE(result.exited && result.status == 0) << path << ": " << result.output << "\n"
                                                     << ReadWholeFile(path);
  }
}

// A process id that no process has now: a child's, after it ended and was reaped.
pid_t EndedProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// Sets a file's (or link's) times an hour back, before this test process started.
void MakeOld(const std::string& path) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST_F(ProfileFiles, LoadRemovesOnlyStaleTemporaryFilesOfItsOwnFiles) {
  const std::string dead = std::to_string(EndedProcessId());
  const std::string mine = std::to_string(getpid());
  const std::string living = std::to_string(getppid());
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"settings.xml.tmp-" + dead + "-0", true, true},
      {"settings.xml.bak.tmp-" + dead + "-17", true, true},
      {"settings.xml.tmp-" + mine + "-3", true, false},     // this process's: maybe a store
      {"settings.xml.tmp-" + living + "-4", true, false},   // its process still runs
      {"settings.xml.tmp-" + dead + "-5", false, false},    // written after this process started
      {"other.xml.tmp-" + dead + "-0", true, false},
      {"settings.xml.tmp-" + dead + "-x", true, false},
      {"settings.xml.tmp-" + dead + "-1.old", true, false},
      {"settings.xml.tmp-" + dead, true, false},
      {"settings.xml.tmp--" + dead + "-1", true, false},
      {"xsettings.xml.tmp-" + dead + "-1", true, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteWholeFile(folder_.File(c.name), "<root/>"));
    if (c.old) MakeOld(folder_.File(c.name));
  }
  // Only regular files go: a folder or a link of the name stays.
  const std::string folderName = folder_.File("settings.xml.tmp-" + dead + "-8");
  const std::string linkName = folder_.File("settings.xml.tmp-" + dead + "-9");
  ASSERT_EQ(mkdir(folderName.c_str(), 0700), 0);
  ASSERT_EQ(symlink(folder_.File("other.xml.tmp-" + dead + "-0").c_str(), linkName.c_str()), 0);
  MakeOld(folderName);
  MakeOld(linkName);

  XmlProfile profile(Settings().c_str(), kProfileSection, false);
  profile.Load();
  for (const Case& c : cases) {
    EXPECT_EQ(access(folder_.File(c.name).c_str(), F_OK) != 0, c.removed) << c.name;
  }
  struct stat kept;
  EXPECT_EQ(lstat(folderName.c_str(), &kept), 0);
  EXPECT_EQ(lstat(linkName.c_str(), &kept), 0);
  EXPECT_TRUE(log_.Contains("Removed " + folder_.Path() + "/settings.xml.tmp-" + dead +
                            "-0 left by an interrupted store"));
  EXPECT_EQ(log_.Starting("4 XMLM: Removed ").size(), 2u);
  // The profile goes on storing as before.
  EXPECT_EQ(profile.SetString(kProfileSection, "A", "1"), 1);
  EXPECT_EQ(ProfileStoredValue(Settings(), "A"), "1");
}

// Settings batches: several writes reach the file in one store, and other threads see all old or
// all new values.
class ProfileBatch : public ProfileFiles {
 protected:
  void SetUp() override {
    profile_.Load();
    view_.Attach(&profile_, nullptr, nullptr);
  }
  std::string Read(const char* key) {
    char value[64];
    return view_.GetString(key, value, "<absent>", sizeof(value));
  }

  XmlProfile profile_{Settings().c_str(), kProfileSection, false};
  CProfSect view_;
};

TEST_F(ProfileBatch, WritesOfABatchReachTheFileInOneStoreWhenItEnds) {
  const uint64_t before = profile_.StoreCount();
  {
    CProfBatch batch(view_);
    view_.SetInt("A", 1);
    view_.SetString("B", "two");
    view_.SetInt("C", 3);
    EXPECT_EQ(Read("B"), "two");  // the batch's own thread reads what it wrote
    EXPECT_EQ(ProfileStoredValue(Settings(), "A"), "<absent>");
    EXPECT_EQ(profile_.StoreCount(), before);
  }
  EXPECT_EQ(profile_.StoreCount(), before + 1);
  EXPECT_EQ(ProfileStoredValue(Settings(), "A"), "1");
  EXPECT_EQ(ProfileStoredValue(Settings(), "B"), "two");
  EXPECT_EQ(ProfileStoredValue(Settings(), "C"), "3");
  view_.SetInt("A", 4);  // outside a batch every write stores again
  EXPECT_EQ(profile_.StoreCount(), before + 2);
}

TEST_F(ProfileBatch, OnlyTheOutermostOfNestedBatchesStores) {
  const uint64_t before = profile_.StoreCount();
  {
    CProfBatch outer(view_);
    view_.SetInt("A", 1);
    {
      CProfBatch inner(view_);
      view_.SetInt("B", 2);
    }
    EXPECT_EQ(profile_.StoreCount(), before);
    EXPECT_EQ(ProfileStoredValue(Settings(), "B"), "<absent>");
  }
  EXPECT_EQ(profile_.StoreCount(), before + 1);
  EXPECT_EQ(ProfileStoredValue(Settings(), "B"), "2");
}

TEST_F(ProfileBatch, ABatchWithoutWritesStoresNothing) {
  const uint64_t before = profile_.StoreCount();
  {
    CProfBatch batch(view_);
    EXPECT_EQ(Read("A"), "<absent>");
  }
  EXPECT_EQ(profile_.StoreCount(), before);
}

TEST_F(ProfileBatch, AnotherThreadReadsAllOldOrAllNewValues) {
  view_.SetInt("A", 0);
  view_.SetInt("B", 0);
  std::string seen;
  std::atomic<bool> started{false};
  std::thread reader;
  {
    CProfBatch batch(view_);
    view_.SetInt("A", 1);
    reader = std::thread([&] {
      started = true;
      seen = Read("A") + Read("B");
    });
    while (!started) std::this_thread::yield();
    view_.SetInt("B", 1);
  }
  reader.join();
  EXPECT_EQ(seen, "11");
}

TEST_F(ProfileBatch, AReloadWithoutStoringInsideABatchDropsItsWrites) {
  view_.SetInt("A", 0);
  const uint64_t before = profile_.StoreCount();
  {
    CProfBatch batch(view_);
    view_.SetInt("A", 1);
    profile_.Reload(false);
  }
  EXPECT_EQ(profile_.StoreCount(), before);
  EXPECT_EQ(Read("A"), "0");
}

TEST_F(ProfileBatch, ABatchOnAViewWithoutAStoreDoesNothing) {
  CProfSect empty;
  CProfBatch batch(empty);
  empty.SetInt("A", 1);
  char value[8];
  EXPECT_STREQ(empty.GetString("A", value, "none", sizeof(value)), "none");
}

}  // namespace
