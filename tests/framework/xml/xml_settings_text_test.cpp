/*
 * Exercises the check that decides from raw text, without loading it as a document, whether a file
 * is the program's settings or some other XML document. A text passes when its root holds the
 * wanted section, or when nothing found in it speaks against settings, as in a blank file or one
 * cut short early. Otherwise the check describes what it found. Two tables cover the two verdicts
 * through one helper, and the last test covers the description buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/xml/XmlSettingsText.h"

namespace {

constexpr const char* kSection = "KV_HD_ENCODER";
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

// Builds the nesting of 30000 elements, which must not keep the check from accepting a root that
// already holds the section.
std::string RepeatedText(const std::string& text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// What the check finds in the text; empty for settings.
std::string Found(const std::string& text, const char* section = kSection) {
  // Filled beforehand so that a call that leaves the buffer alone is noticed: for settings an
  // empty text must be stored there.
  char found[160] = "untouched";
  // The text goes in with its size, so zero bytes inside it reach the check instead of ending the
  // string early.
  const bool settings = XmlIsSettingsText(text.data(), text.size(), section, found, sizeof(found));
  // The verdict and the description must agree, so the tables need only list the description.
  EXPECT_EQ(settings, found[0] == 0) << found;
  return found;
}

// The table of other documents cuts this text at several points, to show how the answer depends on
// how far the text goes: to the first child, to the root's attributes, or only into the root's
// name.
const std::string kMavenFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<project xmlns=\"http://maven.apache.org/POM/4.0.0\"\n"
    "         xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "         xsi:schemaLocation=\"http://maven.apache.org/POM/4.0.0 "
    "http://maven.apache.org/xsd/maven-4.0.0.xsd\">\n"
    "  <modelVersion>4.0.0</modelVersion>\n"
    "  <groupId>org.example</groupId>\n"
    "  <artifactId>demo</artifactId>\n"
    "  <version>1.0</version>\n"
    "</project>\n";

TEST(XmlSettingsText, SettingsFilesOfEveryShapeTheSystemWritesOrReadsAreSettings) {
  // Once the section is found directly in the root, nothing beside it, inside it or after it
  // matters, nor does the root's name. Without the section a text passes only while it could still
  // become settings: "<ro" may yet grow into <root>, and a cut section name into the whole one.
  const struct {
    const char* name;
    // A string object and not a plain pointer, because one text holds zero bytes; they end it, so
    // the element after them is not seen.
    std::string text;
    // The path of the section, with a backslash between levels. An empty path makes the root
    // itself the section, so its attributes are the keys.
    const char* section;
  } cases[] = {
      {"as stored, with its marks",
       std::string(kDeclaration) + "<!--store 0123456789abcdef-->\r\n<root>\r\n <KV_HD_ENCODER DecoderIP=\"127.0.0.1\" "
                                   "Meta_Network1=\"a &amp; b &lt;c&gt;\" _Preset_3_FEC=\"24\"/>\r\n</root>\r\n"
                                   "<!--store 0123456789abcdef-->\r\n",
       kSection},
      {"without a declaration", "<root><KV_HD_ENCODER A=\"1\"/></root>", kSection},
      {"nothing but blanks after a byte-order mark", "\xEF\xBB\xBF \r\n", kSection},
      {"an empty root", std::string(kDeclaration) + "<root/>\r\n", kSection},
      {"a root of another name", "<settings>\n<KV_HD_ENCODER A=\"1\"></KV_HD_ENCODER>\n</settings>\n", kSection},
      {"comments inside", "<root><!-- stream A --><KV_HD_ENCODER A=\"1\"><!--x--></KV_HD_ENCODER></root>", kSection},
      {"cut short inside a value", std::string(kDeclaration) + "<root>\r\n <KV_HD_ENCODER A=\"1\" B=\"tw", kSection},
      {"cut short inside a name", std::string(kDeclaration) + "<root>\r\n <KV_HD_EN", kSection},
      {"cut short after a tag's '<'", std::string(kDeclaration) + "<root>\r\n <KV_HD_ENCODER A=\"1\"/>\r\n<", kSection},
      {"cut short inside the declaration", "<?xml version=\"1.", kSection},
      {"cut short inside the root's name", std::string(kDeclaration) + "<ro", kSection},
      {"a comment before the root that holds a cut tag",
       std::string(kDeclaration) + "<!--store 3f47\r\n<ro-->\r\n<root><KV_HD_ENCODER A=\"1\"/></root>", kSection},
      {"cut short inside a comment before the root", std::string(kDeclaration) + "<!--store <project", kSection},
      {"zero bytes after the text end it",
       "<root><KV_HD_ENCODER A=\"1\"/></root>" + std::string(3, '\0') + "<other>text</other>", kSection},
      {"a nested section path", "<root><A><B K=\"1\"/></A></root>", "A\\B"},
      {"keys on the root", "<root K=\"1\"/>", ""},
      // A text whose root holds the section is the program's settings file however it was edited
      // or damaged: the profile loads it whole, or keeps its bytes aside when it does not load.
      {"another element beside the section", "<root><KV_HD_ENCODER A=\"1\"/><Other A=\"1\"/></root>", kSection},
      {"another element before the section", "<root><Other><x/></Other><KV_HD_ENCODER A=\"1\"/></root>", kSection},
      {"nested past the parser's limit beside the section",
       std::string(kDeclaration) + "<root><KV_HD_ENCODER A=\"1\"/>" + RepeatedText("<a>", 30000) +
           RepeatedText("</a>", 30000) + "</root>",
       kSection},
      {"attributes of the root", "<root version=\"2\"><KV_HD_ENCODER A=\"1\"/></root>", kSection},
      {"text in the section", "<root><KV_HD_ENCODER A=\"1\">hello</KV_HD_ENCODER></root>", kSection},
      {"an element in the section", "<root><KV_HD_ENCODER><KV_HD_ENCODER/></KV_HD_ENCODER></root>", kSection},
      {"a CDATA section beside it", "<root><KV_HD_ENCODER A=\"1\"/><![CDATA[x]]></root>", kSection},
      {"a comment that holds a '>'", "<root><!-- a -> b --><KV_HD_ENCODER A=\"1\"/></root>", kSection},
      {"a document type", "<!DOCTYPE root>\n<root><KV_HD_ENCODER A=\"1\"/><b/></root>", kSection},
      {"a '>' in a quoted value", "<root><KV_HD_ENCODER A=\"1 > 0\"/><b/></root>", kSection},
      {"cut short after the section", "<root><KV_HD_ENCODER A=\"1\"/><Other A=\"tw", kSection},
      // The loader takes all before the first "?>" for the declaration, and parses the rest.
      {"a declaration that never ends", "<?xml version=\"1.0\">\n<root><KV_HD_ENCODER A=\"1\"/></root>", kSection},
      {"a nested section path among other elements", "<root><A><x/><B K=\"1\"/></A><y/></root>", "A\\B"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, since the texts are long and much alike.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Found(c.text, c.section), "");
  }
}

TEST(XmlSettingsText, OtherDocumentsAreNotSettingsAndTheCheckSaysWhatTheyHold) {
  // The root's name matters when no section is found: "<pro" cannot grow into <root>, so it is
  // refused where "<ro" passes. Under a root of another name a cut section name does not help
  // either, so "<settings><KV_HD_ENC" is refused by its root.
  const struct {
    const char* name;
    std::string text;
    // The expected description. A name that the text cuts short is given as far as it goes, as in
    // <pro>.
    const char* found;
  } cases[] = {
      {"a Maven file", kMavenFile, "the element <modelVersion>"},
      {"a Maven file cut short", kMavenFile.substr(0, kMavenFile.find("4.0.0</")), "the element <modelVersion>"},
      // A document whose root is not the settings root and holds no section is someone else's,
      // however short the cut left it.
      {"a Maven file cut before its first child element", kMavenFile.substr(0, kMavenFile.find("\n  <modelVersion")),
       "the root <project>"},
      {"a Maven file cut inside its root's name", kMavenFile.substr(0, kMavenFile.find("ject xmlns")),
       "the root <pro>"},
      {"a picture cut inside its first element",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">\n  <rect width=\"1", "the root <svg>"},
      {"an empty root of another name", std::string(kDeclaration) + "<project/>\r\n", "the root <project>"},
      {"a root of another name cut inside the section", "<settings><KV_HD_ENC", "the root <settings>"},
      {"a picture without a declaration",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">\n"
       "  <rect width=\"10\" height=\"10\" fill=\"red\"/>\n</svg>\n",
       "the element <rect>"},
      {"a web page",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
       "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body><p>x</p></body></html>\n",
       "the declaration <!DOCTYPE"},
      {"a style sheet instruction", std::string(kDeclaration) + "<?xml-stylesheet href=\"a.xsl\"?><root/>",
       "the declaration <?xml-stylesheet"},
      {"a root that holds text", "<note>Buy milk and eggs on the way home</note>", "text in <note>"},
      {"a root that holds attributes", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"/>", "attributes of <svg>"},
      // The loader takes all before the first "?>" for the declaration, and parses the rest.
      {"an element before the first \"?>\"", "<note>a ?> b</note>", "the element <note>"},
      {"a root whose name is no name", "<<!x><KV_HD_ENCODER A=\"1\"/></!x>", "the element <<!x>"},
      // The section counts only as the root's own, and only in markup.
      {"the section below another element", "<project><build><KV_HD_ENCODER A=\"1\"/></build></project>",
       "the element <build>"},
      {"the section as the root", "<KV_HD_ENCODER A=\"1\"><x/></KV_HD_ENCODER>", "the element <x>"},
      {"the section in a comment", "<root><!-- <KV_HD_ENCODER A=\"1\"/> --><x/></root>", "the element <x>"},
      {"the section in a quoted value", "<root><x a=\"<KV_HD_ENCODER/>\"/></root>", "the element <x>"},
      {"the section after the root is cut short", "<root><x a=\"1><KV_HD_ENCODER A=\"1\"/></root>",
       "the element <x>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The svg texts show which finding wins: a complete child element is named before the root's
    // attributes, the attributes are named when there is no child, and the root alone when its
    // first child is cut. In the last text the value opened after a= runs on to the quote after
    // A=, so the section's tag lies inside a value and does not count.
    EXPECT_EQ(Found(c.text), c.found);
  }
}

TEST(XmlSettingsText, WhatIsFoundIsCutToTheBuffer) {
  // Room for 11 characters and the terminator, which is exactly "the element"; the name after it
  // is cut off.
  char found[12];
  EXPECT_FALSE(XmlIsSettingsText(kMavenFile.data(), kMavenFile.size(), kSection, found, sizeof(found)));
  EXPECT_STREQ(found, "the element");
  // A null buffer of size 0 asks for the verdict alone.
  EXPECT_FALSE(XmlIsSettingsText(kMavenFile.data(), kMavenFile.size(), kSection, nullptr, 0));
}

}  // namespace
