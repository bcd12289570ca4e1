/*
 * Stores documents to real files in temporary folders, loads them back and compares the bytes, the
 * status and the tree with what the document holds in memory. The expected bytes are rebuilt from
 * a fresh render plus the mark computed over it, so a change to either the renderer or the mark
 * shows up here. Stores that have to fail under lowered rights or limits run in a child process,
 * which reports through its exit status and its captured output. The last group moves subtrees out
 * to swap files and back, and changes the working directory of the whole process while it runs.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TempDir.h"
#include "framework/xml/Xml.h"

namespace {

// The document can't be const here: rendering may bring swapped-out children back in, which
// NestedSlotsAndRenderingSwapIn relies on.
std::string Rendered(CXmlDoc& document) {
  CXmlTextBuilder text;
  CXmlOutput output = CXmlOutput::Builder(&text);
  document.GetRoot()->RenderWithHeader(output, 1, document.GetHeader(), nullptr);
  return text.Text();
}

// Two calls: the one with a null buffer gives the length, the other copies. The length leaves out
// the terminator, hence the + 1; "root" gives 4 and needs 5 bytes.
std::string StoredNameOf(const CXmlElement* element) {
  std::vector<char> buffer(element->GetName(nullptr, 1) + 1);
  element->GetName(buffer.data(), 0);
  return buffer.data();
}

// A negative result means that the key was not found. It becomes a word of its own so that a
// missing key can't pass for an empty value.
std::string StoredValueAt(const CXmlDoc& document, const char* path, const char* key) {
  char buffer[256] = "";
  return document.GetValue(path, key, buffer, sizeof(buffer)) < 0 ? "<absent>" : buffer;
}

// Runs the body with the log captured from standard output.
template <class Body>
std::string Logged(Body body) {
  // GoogleTest allows one capture of standard output at a time, so the body must not call Logged
  // itself.
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class XmlStore : public ::testing::Test {
 protected:
  // Builds the name but makes no file; the tests that load a missing file depend on that.
  void SetUp() override { path_ = folder_.File("settings.xml"); }

  // A settings document with as many keys as asked.
  void Fill(CXmlDoc& document, int keys) {
    // Loading empty text drops what the document held, so one document can be filled again with
    // fewer keys, as from 80 down to 2.
    document.LoadText("");
    for (int i = 0; i < keys; ++i) {
      const std::string key = "Key" + std::to_string(i);
      // The value contains text that looks like a character reference. If a store did not escape
      // its ampersand, the next load would give "value & <more>" and the comparison would fail.
      document.SetValue("KV_HD_ENCODER", key.c_str(), "value &#38; <more>");
    }
  }

  // The file loads back as the document.
  void ExpectFileHolds(const CXmlDoc& document) {
    // Loads into a fresh document, so nothing left in memory can hide a fault in the file.
    CXmlDoc loaded;
    loaded.Load(path_.c_str(), kXmlLoadFile);
    EXPECT_EQ(loaded.GetError(nullptr), 0);
    EXPECT_EQ(loaded.Differs(document), 0);
  }

  TempDir folder_;
  std::string path_;
};

// The file a store writes for the document: the declaration line, the mark, the rest of the
// text, the mark again.
std::string MarkedText(CXmlDoc& document) {
  // The mark is computed over the rendered text without any marks in it, and only then put in
  // twice.
  const std::string text = Rendered(document);
  char mark[kXmlStoreMarkSize];
  const size_t markLength = XmlFormatStoreMark(XmlStoreMarkOf(text.data(), text.size()), mark);
  // Relies on the render ending the declaration with \r\n. For a declaration of 21 characters the
  // break is found at 21 and the root begins at 23, which is where the first mark goes.
  const size_t rootAt = text.find("\r\n") + 2;
  return text.substr(0, rootAt) + std::string(mark, markLength) + text.substr(rootAt) +
         std::string(mark, markLength);
}

// Names in the folder other than the ones given: a store leaves no temporary file behind.
std::vector<std::string> Others(const std::string& folder, std::vector<std::string> known) {
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

TEST_F(XmlStore, AStoreWritesTheTextBetweenTwoEqualMarks) {
  CXmlDoc document;
  Fill(document, 3);
  const std::string log = Logged([&] { EXPECT_EQ(document.SaveFile(path_.c_str(), 1, 0), 1); });
  EXPECT_TRUE(Contains(log, "Create new XML file " + path_)) << log;
  const std::string file = ReadWholeFile(path_);
  EXPECT_EQ(file, MarkedText(document));
  // Searching backwards from position 0 can match only at 0, so this checks how the file begins.
  EXPECT_EQ(file.rfind(std::string(kXmlDefaultDeclaration) + "\r\n<!--store ", 0), 0u) << file;
  CXmlDoc loaded;
  loaded.Load(path_.c_str(), kXmlLoadFile);
  EXPECT_EQ(loaded.GetError(nullptr), 0);
  EXPECT_EQ(loaded.GetHeader()->GetCommentCount(), 0u);  // the marks stay out of the document
  EXPECT_EQ(loaded.Differs(document), 0);
  EXPECT_EQ(Others(folder_.Path(), {"settings.xml"}), std::vector<std::string>{});
}

TEST_F(XmlStore, AStoreReplacesTheFileWholeWhateverItsLength) {
  CXmlDoc document;
  Fill(document, 80);
  ASSERT_EQ(document.SaveFile(path_.c_str(), 1, 0), 1);
  const std::string longer = ReadWholeFile(path_);
  // A reader that opened the file before a store goes on reading the old text, whole.
  std::ifstream reader(path_, std::ios::binary);
  // From 80 keys to 2: if the store wrote over the old bytes in place, the tail of the longer text
  // would be left behind the new one.
  Fill(document, 2);
  ASSERT_EQ(document.SaveFile(path_.c_str(), 1, 0), 1);
  EXPECT_EQ(ReadWholeFile(path_), MarkedText(document));
  std::ostringstream seen;
  // The stream was opened before the store but reads its first bytes here. It still sees the old
  // text because the path now leads to a new file, while the open descriptor holds on to the old
  // one.
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), longer);
  ExpectFileHolds(document);
  EXPECT_EQ(StoredValueAt(document, "KV_HD_ENCODER", "Key1"), "value &#38; <more>");

  Fill(document, 6);
  ASSERT_EQ(document.SaveFile(nullptr, 1, 0), 0);  // a text-made document has no file name
  ASSERT_EQ(document.SaveFile(path_.c_str(), 1, 0), 1);
  EXPECT_EQ(ReadWholeFile(path_), MarkedText(document));
  EXPECT_EQ(Others(folder_.Path(), {"settings.xml"}), std::vector<std::string>{});
}

TEST_F(XmlStore, TheNewFileKeepsModeAndOwnerAndLinksStay) {
  CXmlDoc document;
  Fill(document, 1);
  ASSERT_TRUE(WriteWholeFile(path_, "old"));
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  // Giving a file to another user takes root rights, so without them the test stops at this line.
  ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(document.SaveFile(path_.c_str(), 1, 0), 1);
  struct stat stored;
  ASSERT_EQ(stat(path_.c_str(), &stored), 0);
  // The mask keeps the permission and set-id bits and drops the file type that st_mode also
  // carries.
  EXPECT_EQ(stored.st_mode & 07777, 0640u);
  EXPECT_EQ(stored.st_uid, 65534u);
  EXPECT_EQ(stored.st_gid, 65534u);

  // A link to a file in another folder, and one to a file not made yet: each link stays and the
  // file it names receives the text.
  TempDir elsewhere;
  const std::string linked = elsewhere.File("real.xml");
  ASSERT_TRUE(WriteWholeFile(linked, "old"));
  for (const std::string& target : {linked, elsewhere.File("new.xml")}) {
    SCOPED_TRACE(target);
    const std::string link = folder_.File("link.xml");
    // The second pass would fail in symlink if the link of the first were still there. On the
    // first pass there is nothing to remove, and the result is ignored.
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(document.SaveFile(link.c_str(), 1, 0), 1);
    struct stat status;
    // lstat describes the link itself; stat would follow it and report a regular file even if the
    // store had replaced the link.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(ReadWholeFile(target), MarkedText(document));
  }
  // Looks in the folder of the link targets, where both files are expected and nothing else.
  EXPECT_EQ(Others(elsewhere.Path(), {"real.xml", "new.xml"}), std::vector<std::string>{});
}

TEST_F(XmlStore, AFileTheStoreMayNotWriteOrGiveBackStaysAsItWas) {
  CXmlDoc document;
  Fill(document, 1);
  ASSERT_EQ(chmod(folder_.Path().c_str(), 0777), 0);
  // The folder lets "nobody" make and rename files in it, but: the group may write the first
  // file, yet a file made by "nobody" could not be given to root; the second may not be written.
  struct Case {
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* message;
  };
  // In the first case the write bit of group 65534 lets the file be opened, but its owner is root,
  // so the refusal comes from keeping the owner. In the second the user owns the file, but mode
  // 0444 has no write bit, so the refusal comes from opening it.
  const Case cases[] = {{0, 65534, 0664, "Can't keep owner and mode of "},
                        {65534, 65534, 0444, "Can't open file "}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteWholeFile(path_, "old text"));
    ASSERT_EQ(chown(path_.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path_.c_str(), c.mode), 0);
    const ChildResult child = RunInChild([&] {
      // Status 99 keeps a failed change of user apart from the 0 that stands for a refused store;
      // without the change, root could write both files.
      if (!DropToUnprivilegedUser()) _exit(99);
      const int stored = document.SaveFile(path_.c_str(), 1, 0);
      // _exit does not flush stdio buffers, so without this the log message could be missing from
      // the child's output.
      fflush(stdout);
      // A failed expectation in the child would not count in the parent, so the outcome travels as
      // the exit status: 0 when the store was refused, 1 when it went through.
      _exit(stored == 0 ? 0 : 1);
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_TRUE(Contains(child.output, c.message + path_)) << child.output;
    EXPECT_EQ(ReadWholeFile(path_), "old text");
    EXPECT_EQ(Others(folder_.Path(), {"settings.xml"}), std::vector<std::string>{});
    unlink(path_.c_str());
  }
}

TEST_F(XmlStore, RunningOutOfSpaceLeavesTheOldFileUntouched) {
  CXmlDoc small;
  Fill(small, 2);
  ASSERT_EQ(small.SaveFile(path_.c_str(), 1, 0), 1);
  const std::string before = ReadWholeFile(path_);

  const ChildResult child = RunInChild([&] {
    // The default action of SIGXFSZ ends the process. Once it is ignored, a write beyond the limit
    // fails with an error that the store can handle.
    signal(SIGXFSZ, SIG_IGN);
    // Leaves room for 100 bytes more than the small file. The large document has 198 more keys
    // with a value of 18 characters, at least 3564 bytes, so it can't fit. The limit is set in the
    // child and ends with it.
    const rlimit limit = {rlim_t(before.size() + 100), rlim_t(before.size() + 100)};
    setrlimit(RLIMIT_FSIZE, &limit);
    CXmlDoc large;
    Fill(large, 200);
    const int stored = large.SaveFile(path_.c_str(), 1, 0);
    fflush(stdout);
    _exit(stored == 0 ? 0 : 1);
  });
  ASSERT_TRUE(child.exited) << child.output;
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_TRUE(Contains(child.output, "Insufficient disk space, abort XML store")) << child.output;
  EXPECT_EQ(ReadWholeFile(path_), before);
  EXPECT_EQ(Others(folder_.Path(), {"settings.xml"}), std::vector<std::string>{});
}

TEST_F(XmlStore, MarksThatDoNotPairMakeTheTextTorn) {
  const std::string declaration = std::string(kXmlDefaultDeclaration) + "\r\n";
  // The two marks differ in their last digit alone, f against e, so the comparison has to reach
  // the end of the mark.
  const std::string first = "<!--store 0123456789abcdef-->\r\n";
  const std::string second = "<!--store 0123456789abcdee-->\r\n";
  const std::string root = "<root>\r\n <S k=\"v\"/>\r\n</root>\r\n";
  struct Case {
    std::string text;
    int status;
  };
  // The status depends on whether the marks pair. No marks at all is clean, a leading mark asks
  // for an equal one at the end, and a different or absent one means torn. The same mark is
  // accepted around different texts, so a load does not check it against the content.
  const Case cases[] = {
      {declaration + first + root + first, kXmlStatusClean},
      {declaration + root, kXmlStatusClean},
      {declaration + first + root + second, kXmlStatusTorn},
      {declaration + first + root, kXmlStatusTorn},
      {declaration + root + first, kXmlStatusClean},  // a mark at the end alone proves nothing
      {declaration + "<!--kept-->" + first + root + "<!--kept-->" + first, kXmlStatusClean},
      {declaration + "<!--store 0123-->" + root, kXmlStatusClean},  // not a mark
      {declaration + first + root + "<x>" + first, kXmlStatusUnclosed},  // the first fault stays
  };
  for (const Case& c : cases) {
    CXmlDoc document;
    document.LoadText(c.text.c_str());
    EXPECT_EQ(document.GetError(nullptr), c.status) << c.text;
    // Comments that are real marks must not turn up in the header, while the malformed "store
    // 0123-" must stay there as an ordinary comment. Both sides of the comparison are therefore
    // true for that case and false for the others, including the one with "kept".
    for (uint32_t i = 0; i < document.GetHeader()->GetCommentCount(); ++i) {
      EXPECT_EQ(std::string(document.GetHeader()->GetComments()[i]->GetText()).rfind("store ", 0) ==
                    0,
                c.text.find("store 0123-") != std::string::npos)
          << c.text;
    }
    // The content stays readable whatever the status, so a torn or unclosed text still gives the
    // value that was parsed.
    EXPECT_EQ(StoredValueAt(document, "S", "k"), "v") << c.text;
  }
}

// Odd markup still makes an element; whatever it holds, a store writes it so that it, and
// everything after it, reads back in place. An empty element without a name once came out as
// "</>", an end tag, which dropped the rest of its parent at the next load; a name that begins as
// a CDATA section but is none made the next load look for "]]>" and drop the rest of the text.
TEST_F(XmlStore, ElementsOfOddMarkupAreStoredSoThatEverythingAfterThemReadsBack) {
  const char* const odd[] = {"< />",        "<\"q\"/>",         "<></>",  "< a=\"1\"/>", "<>text</>", "<><b/></>",
                             "<![CDATAx/>", "<![CDATA a=\"1\"/>", "<![CDATA!--y>text</![CDATA!--y>"};
  for (const char* element : odd) {
    SCOPED_TRACE(element);
    const std::string text = std::string("<?xml version=\"1.0\"?>\r\n<root>\r\n <A x=\"1\"/>\r\n ") + element +
                             "\r\n <KV_HD_ENCODER B=\"2\"/>\r\n</root>\r\n";
    CXmlDoc document;
    document.LoadText(text.c_str());
    // Three children are the odd element and its two neighbours: the odd markup counted as one
    // element and swallowed neither of them.
    ASSERT_EQ(document.GetRoot()->GetChildCount(), 3u);
    ASSERT_EQ(document.SaveFile(path_.c_str(), 1, 0), 1);
    ExpectFileHolds(document);
    CXmlDoc loaded;
    loaded.Load(path_.c_str(), kXmlLoadFile);
    // This key comes after the odd element, so it would be the first thing lost if that element
    // were written in a form that runs on.
    EXPECT_EQ(StoredValueAt(loaded, "KV_HD_ENCODER", "B"), "2");
  }
}

TEST_F(XmlStore, StoreFailuresAreLoggedAndReported) {
  CXmlDoc document;
  Fill(document, 1);
  std::string log = Logged([&] { EXPECT_EQ(document.SaveFile(nullptr, 1, 0), 0); });
  EXPECT_TRUE(Contains(log, "No file name specified for store")) << log;
  // The folder "missing" is not created, so opening the file fails with error 2, ENOENT.
  const std::string folder = folder_.File("missing") + "/settings.xml";
  log = Logged([&] { EXPECT_EQ(document.SaveFile(folder.c_str(), 1, 0), 0); });
  EXPECT_TRUE(Contains(log, "Can't open file " + folder + " err 2 ")) << log;
  // These three calls pass a last argument that is refused. They return 0 and must leave no file,
  // and the plain store at the end shows that the path itself was usable.
  EXPECT_EQ(document.Save(path_.c_str(), 1, 2), 0);
  EXPECT_EQ(document.Save(path_.c_str(), 1, 1), 0);
  EXPECT_EQ(document.SaveFile(path_.c_str(), 1, 5), 0);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  EXPECT_EQ(document.Save(path_.c_str(), 1, 0), 1);
}

TEST_F(XmlStore, LoaderDefaultsAndStatusWords) {
  struct Case {
    const char* text;
    int status;
    const char* root;
  };
  // The root column shows what is left after a fault. In "<a><b></b>" the outer element is not
  // closed, so the default "root" stands in. In "<a/><b><c></c>" the element a is complete before
  // the fault, so it stays the root and the status is 2. A text without a declaration keeps its
  // root but has status 1.
  const Case cases[] = {
      {"<?xml version=\"1.0\"?><r><s/></r>", 0, "r"},
      {"<r><s/></r>", 1, "r"},
      {"<?xml version=\"1.0\"?> no element", 1, "root"},
      {"<?xml version=\"1.0\"?><a><b></b>", 1, "root"},
      {"<?xml version=\"1.0\"?><a/><b><c></c>", 2, "a"},
      {"<?xml version=\"1.0\"?><!DOCTYPE r><r/>", 1, "root"},
      {"", 0, "root"},
  };
  for (const Case& c : cases) {
    CXmlDoc document;
    // The load returns 1 even for the faulty texts, so a caller has to ask GetError to learn of a
    // fault.
    EXPECT_EQ(document.LoadText(c.text), 1);
    EXPECT_EQ(document.GetError(nullptr), c.status) << c.text;
    ASSERT_NE(document.GetRoot(), nullptr);
    EXPECT_EQ(StoredNameOf(document.GetRoot()), c.root) << c.text;
    ASSERT_NE(document.GetHeader(), nullptr);
    EXPECT_EQ(document.GetFileName(), nullptr);
  }
  CXmlDoc document;
  // Without a declaration the load makes one up and puts a byte order mark in front of it. The
  // default used for a missing file has no such mark, which tells the two apart.
  document.LoadText("<r/>");
  EXPECT_EQ(std::string(document.GetHeader()->GetText()),
            std::string("\xEF\xBB\xBF") + kXmlDefaultDeclaration);
  // A byte order mark that came with the text stays part of the header text and is no fault.
  document.LoadText("\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<r/>");
  EXPECT_EQ(std::string(document.GetHeader()->GetText()), "\xEF\xBB\xBF<?xml version=\"1.0\"?>");
  EXPECT_EQ(document.GetError(nullptr), 0);
  // Null in place of the text is accepted and gives the default root, dropping what was loaded
  // before.
  EXPECT_EQ(CXmlDoc::Open(&document, nullptr, kXmlLoadText), 1);
  EXPECT_EQ(StoredNameOf(document.GetRoot()), "root");
}

TEST_F(XmlStore, MissingAndTinyFilesLoadAsAnEmptyRootThatTheNextStoreWrites) {
  CXmlDoc document;
  std::string log = Logged([&] { document.Load(path_.c_str(), kXmlLoadFile); });
  EXPECT_TRUE(Contains(log, "Local file " + path_)) << log;
  EXPECT_TRUE(Contains(log, "Requested file not exist")) << log;
  EXPECT_EQ(document.GetError(nullptr), 0);
  EXPECT_STREQ(document.GetHeader()->GetText(), kXmlDefaultDeclaration);
  EXPECT_EQ(StoredNameOf(document.GetRoot()), "root");
  // The name is kept although the file does not exist, which is why the store below can be called
  // with a null name.
  EXPECT_STREQ(document.GetFileName(), path_.c_str());
  document.SetValue("S", "k", "v");
  ASSERT_EQ(document.SaveFile(nullptr, 1, 0), 1);
  EXPECT_EQ(StoredValueAt(document, "S", "k"), "v");

  // The boundary lies between 20 and 21 bytes. At 20 the file is taken for empty and its attribute
  // is dropped, while one more byte in the attribute name gets it parsed.
  ASSERT_TRUE(WriteWholeFile(path_, "<?xml?><root a=\"1\"/>"));  // 20 bytes
  log = Logged([&] { document.Load(path_.c_str(), kXmlLoadFile); });
  EXPECT_TRUE(Contains(log, "Zero size file, rewrite")) << log;
  EXPECT_EQ(document.GetError(nullptr), 0);
  EXPECT_EQ(document.GetRoot()->GetAttrCount(), 0u);
  ASSERT_TRUE(WriteWholeFile(path_, "<?xml?><root ab=\"1\"/>"));  // 21 bytes
  document.Load(path_.c_str(), kXmlLoadFile);
  EXPECT_EQ(document.GetRoot()->GetAttrCount(), 1u);
}

TEST_F(XmlStore, AStoreReplacesAMadeUpDeclaration) {
  ASSERT_TRUE(WriteWholeFile(path_, "<root>\r\n <S k=\"v\"/>\r\n</root>\r\n"));
  CXmlDoc document;
  document.Load(path_.c_str(), kXmlLoadFile);
  EXPECT_EQ(document.GetError(nullptr), 1);
  // The first byte of the byte order mark shows that this declaration was made up by the load.
  EXPECT_EQ(document.GetHeader()->GetText()[0], '\xEF');
  ASSERT_EQ(document.SaveFile(nullptr, 1, 0), 1);
  const std::string file = ReadWholeFile(path_);
  // The file begins with the default declaration and no byte order mark, so the next load finds a
  // declaration and the status goes from 1 to 0.
  EXPECT_EQ(file.rfind(kXmlDefaultDeclaration, 0), 0u) << file;
  document.Load(path_.c_str(), kXmlLoadFile);
  EXPECT_EQ(document.GetError(nullptr), 0);
  EXPECT_EQ(StoredValueAt(document, "S", "k"), "v");
}

TEST_F(XmlStore, SaveOnCloseStoresToTheOwnFile) {
  CXmlDoc document;
  document.Load(path_.c_str(), kXmlLoadFile);
  document.SetValue("S", "k", "1");
  document.SetSaveOnClose(1);
  // Closing writes the file, which did not exist until now, and then frees the tree, so the root
  // is null afterwards.
  CXmlDoc::Close(&document);
  EXPECT_EQ(document.GetRoot(), nullptr);
  CXmlDoc loaded;
  EXPECT_EQ(CXmlDoc::Open(&loaded, path_.c_str()), 1);
  EXPECT_EQ(StoredValueAt(loaded, "S", "k"), "1");
  EXPECT_FALSE(loaded.GetSaveOnClose());

  document.Load(path_.c_str(), kXmlLoadFile);  // a load keeps the flag
  EXPECT_TRUE(document.GetSaveOnClose());
  document.SetValue("S", "k", "2");
  // The order inside the load matters here: the old content is stored before the file is read. The
  // other way round, the value would come back as "1".
  document.Load(path_.c_str(), kXmlLoadFile);  // closing the old content stores it
  EXPECT_EQ(StoredValueAt(document, "S", "k"), "2");
  // Unlike Load, Open clears the flag.
  CXmlDoc::Open(&document, path_.c_str());
  EXPECT_FALSE(document.GetSaveOnClose());
}

TEST_F(XmlStore, TheUtf16FormStartsWithItsByteOrderMark) {
  CXmlDoc document;
  // The value is U+00E9, two bytes in UTF-8. It becomes the single unit E9 00 in the file.
  document.LoadText("<?xml version=\"1.0\"?><r k=\"\xC3\xA9\"/>");
  ASSERT_EQ(document.SaveFile(path_.c_str(), 1, 3), 1);
  const std::string file = ReadWholeFile(path_);
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-16\"";
  // Stops the test before the loop can index past the end: 2 bytes of byte order mark and 2 for
  // each character of the declaration.
  ASSERT_GT(file.size(), 2 + 2 * declaration.size());
  EXPECT_EQ(file.substr(0, 2), "\xFF\xFE");
  for (size_t i = 0; i < declaration.size(); ++i) {
    // Little-endian units, low byte first: the "?" at index 1 is byte 4 and its zero is byte 5.
    EXPECT_EQ(file[2 + 2 * i], declaration[i]);
    EXPECT_EQ(file[3 + 2 * i], '\0');
  }
  // The length is given because the text contains zero bytes and would otherwise end at the first
  // of them. The four bytes are U+00E9 and the closing quote.
  EXPECT_TRUE(Contains(file, std::string("\xE9\0\"\0", 4)));
}

// Swaps letters' case on the way out and back.
class CaseTranscoder : public CXmlTranscoder {
 public:
  size_t Encode(const char* source, size_t length, char* destination, size_t capacity) override {
    return Convert(source, length, destination, capacity);
  }
  size_t Decode(const char* source, size_t length, char* destination, size_t capacity) override {
    return Convert(source, length, destination, capacity);
  }

 private:
  // Maps byte to byte, so the result is as long as the source unless the capacity cuts it. Returns
  // the number of bytes written and adds no terminator.
  static size_t Convert(const char* source, size_t length, char* destination, size_t capacity) {
    size_t count = length < capacity ? length : capacity;
    for (size_t i = 0; i < count; ++i) {
      // The character functions are undefined for negative values, which a plain char can hold for
      // bytes above 127.
      const unsigned char c = static_cast<unsigned char>(source[i]);
      destination[i] = char(islower(c) ? toupper(c) : tolower(c));
    }
    return count;
  }
};

TEST_F(XmlStore, ATranscoderEncodesStoresAndDecodesLoads) {
  CaseTranscoder transcoder;
  CXmlDoc document;
  document.LoadText("<?xml version=\"1.0\"?><root><section key=\"value\"/></root>");
  ASSERT_EQ(document.SaveFile(path_.c_str(), 1, 0, &transcoder), 1);
  EXPECT_TRUE(Contains(ReadWholeFile(path_), "<SECTION KEY=\"VALUE\"/>"));
  CXmlDoc loaded;
  loaded.LoadFile(path_.c_str(), kXmlLoadFile, &transcoder);
  // LoadFile does not record the name, unlike Load, so a later store needs a path.
  EXPECT_EQ(loaded.GetFileName(), nullptr);
  EXPECT_EQ(StoredValueAt(loaded, "section", "key"), "value");
}

TEST_F(XmlStore, AssignAndCloneCopyTheWholeTree) {
  CXmlDoc source;
  // Holds comments outside and inside the root, references, CDATA and an empty element, so the
  // comparison covers more than elements and attributes.
  source.LoadText(
      "<?xml version=\"1.0\"?><!--head--><r a=\"&amp;#1\"><s k=\"v\">t&lt;<!--c--><![CDATA[d]]>"
      "</s><u/></r><!--tail-->");
  CXmlDoc copy;
  copy.Load(path_.c_str(), kXmlLoadFile);
  copy.SetSaveOnClose(1);
  // Assign closes the old content first. The flag is set and the name known, so this creates the
  // file; then both are reset, since the source has no name.
  copy.Assign(source);
  EXPECT_EQ(copy.Differs(source), 0);
  EXPECT_EQ(copy.GetFileName(), nullptr);
  EXPECT_FALSE(copy.GetSaveOnClose());
  EXPECT_EQ(copy.GetError(nullptr), 0);
  EXPECT_EQ(access(path_.c_str(), F_OK), 0);  // the old content was stored on closing

  CXmlElement* s = source.GetRoot()->GetChild(0);
  // The caller owns a clone and has to delete it.
  std::unique_ptr<CXmlElement> clone(s->Clone());
  EXPECT_EQ(clone->Differs(*s), 0);
  EXPECT_EQ(clone->GetParent(), nullptr);
  EXPECT_EQ(clone->GetContents()[0]->GetPosition(), 0u);
  const CXmlLayout layout = {0, 0, 0};
  source.GetRoot()->ApplyLayout(&layout);
  // The new element points to the root as its parent, but the caller still owns it.
  std::unique_ptr<CXmlElement> under(s->CloneUnder(source.GetRoot()));
  EXPECT_EQ(under->GetParent(), source.GetRoot());
  EXPECT_EQ(under->GetIndentWidth(), 0);
  EXPECT_EQ(under->GetOneLine(), 0);
}

TEST_F(XmlStore, MergeAddsWhatIsMissingAndOverwriteTakesTopLevelValues) {
  CXmlDoc mine, theirs;
  mine.LoadText("<r a=\"1\"><s x=\"1\"/></r>");
  theirs.LoadText("<r a=\"2\" b=\"2\"><s x=\"2\" y=\"2\"/><t/></r>");
  CXmlElement* root = mine.GetRoot();
  // Values already present win at both levels: a and x stay 1, while b, y and the element t are
  // added.
  EXPECT_EQ(root->Merge(theirs.GetRoot()), 0);
  EXPECT_EQ(StoredValueAt(mine, "", "a"), "1");
  EXPECT_EQ(StoredValueAt(mine, "", "b"), "2");
  EXPECT_EQ(StoredValueAt(mine, "s", "x"), "1");
  EXPECT_EQ(StoredValueAt(mine, "s", "y"), "2");
  ASSERT_NE(root->FindChild("t"), nullptr);
  EXPECT_EQ(root->FindChild("t")->GetParent(), root);
  EXPECT_EQ(root->GetChildCount(), 2u);

  mine.LoadText("<r a=\"1\"><s x=\"1\"/></r>");
  // Overwriting reaches the attributes of the root only: a becomes 2, but x in the element below
  // stays 1.
  EXPECT_EQ(mine.GetRoot()->MergeOverwrite(theirs.GetRoot(), 1), 0);
  EXPECT_EQ(StoredValueAt(mine, "", "a"), "2");
  EXPECT_EQ(StoredValueAt(mine, "s", "x"), "1");
  EXPECT_EQ(StoredValueAt(mine, "s", "y"), "2");
}

// Swap files live in the working directory: each test runs in a folder of its own.
class XmlSwapping : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working directory belongs to the process, so it is saved here and put back in TearDown,
    // before the folder object is destroyed.
    ASSERT_NE(getcwd(previous_, sizeof(previous_)), nullptr);
    ASSERT_EQ(chdir(folder_.Path().c_str()), 0);
    // Slots used below: a is 0, b is 1 and e is 2; inside b, c is 0 and d is 1. This copy is left
    // alone for comparison.
    original_.LoadText(
        "<?xml version=\"1.0\"?><r><a k=\"1\"/><b><c>text &amp; more</c><d/></b><e/></r>");
    document_.Assign(original_);
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }
  CXmlElement* Root() { return document_.GetRoot(); }
  static bool Exists(const char* name) { return access(name, F_OK) == 0; }

  TempDir folder_;
  char previous_[PATH_MAX];
  CXmlDoc original_;
  CXmlDoc document_;
};

TEST_F(XmlSwapping, SwapOutAndInRestoresAnEqualSubtree) {
  EXPECT_EQ(Root()->SwapOut(1), 1);
  // GetChild does not bring a child back; a swapped-out slot reads as null until SwapIn or a
  // render fills it.
  EXPECT_EQ(Root()->GetChild(1), nullptr);
  EXPECT_TRUE(Exists("1.xmltmp"));
  EXPECT_EQ(Root()->SwapOut(1), 1);  // already out
  EXPECT_EQ(Root()->SwapOut(0), 1);  // a file of less than 20 bytes
  EXPECT_EQ(Root()->SwapIn(1), 1);
  EXPECT_EQ(Root()->SwapIn(1), 1);
  EXPECT_EQ(Root()->SwapIn(0), 1);
  EXPECT_FALSE(Exists("1.xmltmp"));
  EXPECT_FALSE(Exists("0.xmltmp"));
  EXPECT_EQ(document_.Differs(original_), 0);
  // The subtree is parsed anew from the file, so parent links have to be set again at both levels.
  EXPECT_EQ(Root()->GetChild(1)->GetParent(), Root());
  EXPECT_EQ(Root()->GetChild(1)->GetChild(0)->GetParent(), Root()->GetChild(1));
  EXPECT_EQ(Root()->SwapIn(9), 0);
  EXPECT_EQ(Root()->SwapOut(9), 0);
}

TEST_F(XmlSwapping, SwapOutRefusesAnExistingFile) {
  ASSERT_TRUE(WriteWholeFile("2.xmltmp", "someone else's"));
  EXPECT_EQ(Root()->SwapOut(2), 0);
  // A refused swap must keep the child in memory, because its content exists nowhere else.
  ASSERT_NE(Root()->GetChild(2), nullptr);
  EXPECT_EQ(ReadWholeFile("2.xmltmp"), "someone else's");
}

TEST_F(XmlSwapping, NestedSlotsAndRenderingSwapIn) {
  CXmlElement* b = Root()->GetChild(1);
  EXPECT_EQ(b->SwapOut(0), 1);
  // The file name is the path of slot numbers: slot 0 of the child in slot 1.
  EXPECT_TRUE(Exists("1-0.xmltmp"));
  EXPECT_EQ(Root()->SwapOut(1), 1);  // swaps b's own slot in first
  EXPECT_FALSE(Exists("1-0.xmltmp"));
  // The render brings b back and deletes its file, so the text is complete.
  const std::string text = Rendered(document_);
  EXPECT_FALSE(Exists("1.xmltmp"));
  EXPECT_NE(text.find("text &amp; more"), std::string::npos);
  EXPECT_EQ(document_.Differs(original_), 0);
}

TEST_F(XmlSwapping, AFailedSwapInLeavesTheSlotEmptyAndTheFile) {
  EXPECT_EQ(Root()->SwapOut(1), 1);
  // Replaces the swapped text with one whose c is not closed, so reading it back has to fail.
  ASSERT_TRUE(WriteWholeFile("1.xmltmp", "<b><c></b>"));
  EXPECT_EQ(Root()->SwapIn(1), 0);
  EXPECT_EQ(Root()->GetChild(1), nullptr);
  EXPECT_TRUE(Exists("1.xmltmp"));
  ASSERT_TRUE(WriteWholeFile("1.xmltmp", "no element"));
  EXPECT_EQ(Root()->SwapIn(1), 0);
  // An empty slot still counts as a child: removing one of three leaves 2.
  EXPECT_EQ(Root()->RemoveChild(1), 2u);  // removing the empty slot deletes its file
  EXPECT_FALSE(Exists("1.xmltmp"));
}

TEST_F(XmlSwapping, MovingSlotsBringsTheirSwappedChildrenBackFirst) {
  EXPECT_EQ(Root()->GetChild(1)->SwapOut(1), 1);
  EXPECT_EQ(Root()->SwapOut(2), 1);
  // Removing a moves b from slot 1 to 0 and e from 2 to 1. The files "1-1" and "2" are named after
  // the old slots, so both are read back before the move.
  EXPECT_EQ(Root()->RemoveChild(0), 2u);
  EXPECT_FALSE(Exists("2.xmltmp"));
  EXPECT_FALSE(Exists("1-1.xmltmp"));
  ASSERT_NE(Root()->GetChild(1), nullptr);
  EXPECT_EQ(StoredNameOf(Root()->GetChild(1)), "e");
  EXPECT_EQ(StoredNameOf(Root()->GetChild(0)->GetChild(1)), "d");

  EXPECT_EQ(Root()->SwapOut(1), 1);
  CXmlElement* taken = nullptr;
  // The detached element is brought in from its file, loses its parent and belongs to the caller.
  // The result is the number of children left.
  EXPECT_EQ(Root()->DetachChild(1, &taken), 1u);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(StoredNameOf(taken), "e");
  EXPECT_EQ(taken->GetParent(), nullptr);
  delete taken;
  // A slot out of range changes nothing and returns the current count; a null pointer for the
  // result still removes the child.
  EXPECT_EQ(Root()->DetachChild(5, &taken), 1u);
  EXPECT_EQ(Root()->DetachChild(0, nullptr), 0u);
}

}  // namespace
