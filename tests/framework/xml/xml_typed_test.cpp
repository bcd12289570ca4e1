/*
 * Checks the typed read, write, rename and listing calls, which work either on a document in
 * memory or on a file named by its path. The first fixture fills a small document, and its tests
 * look at lengths, defaults and number parsing. The second gives a path to a file that does not
 * exist yet and reads the bytes on disk to see which calls store. When both a document and a path
 * are given, the document is used and the file stays as it is.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "framework/xml/Xml.h"

namespace {

class XmlTypedDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    document_.LoadText("");
    // The backslash separates levels, so this makes Peer inside Net; both are created on the way.
    document_.SetValue("Net\\Peer", "Name", "decoder <one>");
    document_.SetValue("Net\\Peer", "Port", "12abc");
    document_.SetValue("Net\\Peer", "Empty", "");
  }
  CXmlDoc document_;
};

TEST_F(XmlTypedDocument, StringReadsGiveTheFullLengthOfWhatTheyFound) {
  char output[64] = "";
  // The result counts decoded characters: "decoder <one>" is 13, with each angle bracket as one.
  EXPECT_EQ(ReadXmlString("Net\\Peer", "Name", "none", output, sizeof(output), &document_), 13);
  EXPECT_STREQ(output, "decoder <one>");
  // One byte has room for the terminator alone, yet the result is still the full 13, so a caller
  // can detect a cut by comparing it with the buffer size.
  char tiny[1] = {'x'};
  EXPECT_EQ(ReadXmlString("Net\\Peer", "Name", "none", tiny, sizeof(tiny), nullptr, &document_), 13);
  EXPECT_EQ(tiny[0], 0);
  char cut[4];
  // A default is cut like a found value: 4 bytes take "def" and the terminator, and 7 is returned.
  EXPECT_EQ(ReadXmlString("Net\\Peer", "Missing", "default", cut, sizeof(cut), &document_), 7);
  EXPECT_STREQ(cut, "def");
  EXPECT_EQ(ReadXmlString("Net\\Other", "Name", "x", output, sizeof(output), &document_), 1);
  EXPECT_STREQ(output, "x");
}

TEST_F(XmlTypedDocument, NumbersReadUpToTheirFirstForeignCharacter) {
  // Parsing stops at the "a", so "12abc" gives 12 and not the default.
  EXPECT_EQ(ReadXmlUInt("Net\\Peer", "Port", 7, nullptr, &document_), 12u);
  EXPECT_EQ(ReadXmlUInt("Net\\Peer", "Missing", 7, nullptr, &document_), 7u);
  // An empty value counts as present: it reads as 0, and the default is kept for a missing key.
  EXPECT_EQ(ReadXmlUInt("Net\\Peer", "Empty", 7, nullptr, &document_), 0u);
  EXPECT_EQ(ReadXmlULong("Net\\Peer", "Missing", UINT64_MAX, nullptr, &document_), UINT64_MAX);
  EXPECT_FLOAT_EQ(ReadXmlFloat("Net\\Peer", "Missing", nullptr, &document_, -2.5f), -2.5f);
  EXPECT_FLOAT_EQ(ReadXmlFloat("Net\\Peer", "Empty", nullptr, &document_, -2.5f), 0.0f);
}

TEST_F(XmlTypedDocument, TypedWritesReadBack) {
  EXPECT_EQ(WriteXmlUInt("Net", "Count", 4294967295u, nullptr, &document_), 1);
  EXPECT_EQ(WriteXmlULong("Net", "Bytes", 18446744073709551615ull, nullptr, &document_), 1);
  EXPECT_EQ(WriteXmlFloat("Net", "Gain", nullptr, &document_, 1.5f), 1);
  // Close to the largest float. With six decimals as below, the text takes 47 characters: a sign,
  // 39 digits, the point and 6 decimals.
  EXPECT_EQ(WriteXmlFloat("Net", "Huge", nullptr, &document_, -3.4e38f), 1);
  char text[64];
  ReadXmlString("Net", "Gain", "", text, sizeof(text), &document_);
  EXPECT_STREQ(text, "1.500000");
  EXPECT_EQ(ReadXmlUInt("Net", "Count", 0, nullptr, &document_), 4294967295u);
  EXPECT_EQ(ReadXmlULong("Net", "Bytes", 0, nullptr, &document_), 18446744073709551615ull);
  EXPECT_FLOAT_EQ(ReadXmlFloat("Net", "Gain", nullptr, &document_, 0), 1.5f);
  EXPECT_FLOAT_EQ(ReadXmlFloat("Net", "Huge", nullptr, &document_, 0), -3.4e38f);
}

TEST_F(XmlTypedDocument, NullValuesAndKeysRemoveWithoutCreating) {
  // Removing what is not there counts as success, and the missing section must not be created on
  // the way.
  EXPECT_EQ(WriteXmlString("Net\\Peer", "Missing", nullptr, nullptr, &document_), 1);
  EXPECT_EQ(WriteXmlString("Absent", "Key", nullptr, nullptr, &document_), 1);
  EXPECT_EQ(document_.GetRoot()->FindChild("Absent"), nullptr);
  // Name, Port and Empty are still there, so the removals above touched nothing else.
  EXPECT_EQ(document_.GetRoot()->FindByPath("Net\\Peer")->GetAttrCount(), 3u);
  WriteXmlString("Net\\Peer", "Port", nullptr, nullptr, &document_);
  EXPECT_EQ(document_.GetValue("Net\\Peer", "Port", nullptr, 0), -1);
  // A null key removes the whole section, not one value.
  WriteXmlString("Net\\Peer", nullptr, nullptr, nullptr, &document_);
  EXPECT_EQ(document_.GetRoot()->FindByPath("Net\\Peer"), nullptr);
}

TEST_F(XmlTypedDocument, RenameChangesTheElementName) {
  EXPECT_EQ(RenameXmlSection("Net\\Peer", "Peer2", nullptr, &document_), 1);
  // A null buffer asks for the length: 5 for "12abc", which shows that the attributes moved along
  // with the new name.
  EXPECT_EQ(document_.GetValue("Net\\Peer2", "Port", nullptr, 0), 5);
  EXPECT_EQ(RenameXmlSection("Net\\Peer", "Peer3", nullptr, &document_), 0);
  EXPECT_EQ(RenameXmlSection("Net\\Peer2", "", nullptr, &document_), 0);
}

TEST(XmlTypedCall, NeitherDocumentNorFileIsAnError) {
  LogCapture log;
  char text[8];
  EXPECT_EQ(ReadXmlString("S", "K", "dflt", text, sizeof(text), nullptr, nullptr), 4);
  EXPECT_STREQ(text, "dflt");
  // The read can still answer with its default, but the write has nowhere to go and returns 0.
  // Both log the error, which makes the count 2.
  EXPECT_EQ(WriteXmlString("S", "K", "v", nullptr, nullptr), 0);
  EXPECT_EQ(log.Count("5 XMLM: No XML document or file name given"), 2);
}

class XmlTypedFile : public ::testing::Test {
 protected:
  void SetUp() override { path_ = folder_.File("presets.xml"); }
  const char* Path() const { return path_.c_str(); }

  TempDir folder_;
  std::string path_;
};

TEST_F(XmlTypedFile, WritesCreateAndStoreTheFileReadsNeverStore) {
  char text[32];
  EXPECT_EQ(ReadXmlString("Band", "Rate", "none", text, sizeof(text), Path(), nullptr), 4);
  EXPECT_EQ(ReadWholeFile(path_), "");  // a read of a missing file creates nothing

  // With a path alone, one write call loads, changes and stores the file.
  EXPECT_EQ(WriteXmlUInt("Band", "Rate", 8000, Path(), nullptr), 1);
  const std::string stored = ReadWholeFile(path_);
  EXPECT_NE(stored.find("<Band Rate=\"8000\"/>"), std::string::npos);
  // A zero byte would mean that a terminator or unused buffer space had been written along with
  // the text.
  EXPECT_EQ(stored.find('\0'), std::string::npos);
  EXPECT_EQ(ReadXmlUInt("Band", "Rate", 0, Path(), nullptr), 8000u);
  EXPECT_EQ(ReadXmlUInt("Band", "Other", 3, Path(), nullptr), 3u);
  // Neither the found value nor the default changed a byte of the file.
  EXPECT_EQ(ReadWholeFile(path_), stored);

  // A given document wins over the file name.
  CXmlDoc document;
  document.LoadText("");
  WriteXmlString("Band", "Rate", "1", Path(), &document);
  EXPECT_EQ(ReadWholeFile(path_), stored);
  EXPECT_EQ(ReadXmlUInt("Band", "Rate", 0, Path(), &document), 1u);
}

TEST_F(XmlTypedFile, RenameOnAFileRenamesOnDisk) {
  WriteXmlString("Old\\Inner", "k", "v", Path(), nullptr);
  EXPECT_EQ(RenameXmlSection("Old", "New", Path(), nullptr), 1);
  char text[8];
  // The child Inner stayed under the renamed section; 1 is the length of "v".
  EXPECT_EQ(ReadXmlString("New\\Inner", "k", "", text, sizeof(text), Path(), nullptr), 1);
  // The old path is gone, so this is the length of the empty default.
  EXPECT_EQ(ReadXmlString("Old\\Inner", "k", "", text, sizeof(text), Path(), nullptr), 0);
  EXPECT_EQ(RenameXmlSection("Old", "Other", Path(), nullptr), 0);
}

TEST_F(XmlTypedFile, SectionListersDecodeAndKeepToTheCapacity) {
  WriteXmlString("S", "First", "a&b", Path(), nullptr);
  WriteXmlString("S", "Second", "<2>", Path(), nullptr);
  WriteXmlString("S\\ChildA", "k", "1", Path(), nullptr);
  WriteXmlString("S\\ChildB", "k", "1", Path(), nullptr);
  LogCapture log;

  // The listers put newly allocated strings into these arrays, and the caller releases them with
  // free.
  char* names[2] = {};
  char* values[2] = {};
  EXPECT_EQ(ReadXmlSectionAttrs("S", names, values, 2, Path()), 2);
  EXPECT_STREQ(names[0], "First");
  EXPECT_STREQ(values[0], "a&b");
  EXPECT_STREQ(names[1], "Second");
  EXPECT_STREQ(values[1], "<2>");
  for (int i = 0; i < 2; ++i) free(names[i]), free(values[i]);

  char* first[1] = {};
  char* firstValue[1] = {};
  // The result is the number listed, not the number present; the log line below is what tells that
  // one was left out.
  EXPECT_EQ(ReadXmlSectionAttrs("S", first, firstValue, 1, Path()), 1);
  EXPECT_STREQ(first[0], "First");
  free(first[0]);
  free(firstValue[0]);
  EXPECT_EQ(log.Count("4 XMLM: Section S has 2 attributes, 1 listed"), 1);

  EXPECT_EQ(ReadXmlSectionChildren("S", names, 2, Path()), 2);
  EXPECT_STREQ(names[0], "ChildA");
  EXPECT_STREQ(names[1], "ChildB");
  for (char* name : names) free(name);

  // For a missing section nothing is written, so the entry stays null and there is nothing to
  // free.
  char* untouched[1] = {nullptr};
  EXPECT_EQ(ReadXmlSectionChildren("Missing", untouched, 1, Path()), 0);
  EXPECT_EQ(ReadXmlSectionAttrs("Missing", untouched, untouched, 1, Path()), 0);
  EXPECT_EQ(untouched[0], nullptr);
}

}  // namespace
