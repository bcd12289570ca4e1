/*
 * Exercises how an XML document is addressed by paths whose steps are joined by backslashes: keyed
 * values are set, read and removed through CXmlDoc, and elements are found, named and enumerated
 * through CXmlElement. The keyed-value tests start from a document loaded from empty text, the
 * tree tests from a fixed tree in which P holds Q and R. Small helpers turn the C-style calls,
 * which fill a caller's buffer and return a length, into strings that the tests can compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/xml/Xml.h"

namespace {

std::string XmlPathsNameOf(const CXmlElement* element) {
  std::vector<char> buffer(element->GetName(nullptr, 1) + 1);
  element->GetName(buffer.data(), 0);
  return buffer.data();
}

std::string PathOf(const CXmlElement* element, int raw) {
  // Measured in the raw form, which is never shorter than the decoded one (&amp; shrinks to a
  // single character), so the buffer fits for either value of raw. The '?' fill keeps a zeroed
  // buffer from hiding a terminator that was not written.
  std::vector<char> buffer(element->GetPath(nullptr, 1) + 1, '?');
  const size_t length = element->GetPath(buffer.data(), raw);
  EXPECT_EQ(length, strlen(buffer.data()));
  return buffer.data();
}

std::string ValueAt(const CXmlDoc& document, const char* path, const char* key) {
  char buffer[256] = "untouched";
  const int length = document.GetValue(path, key, buffer, sizeof(buffer));
  // A negative length means that the section or the key is absent; the buffer then holds no
  // answer.
  return length < 0 ? "<absent>" : buffer;
}

class XmlKeyedValues : public ::testing::Test {
 protected:
  void SetUp() override { document_.LoadText(""); }
  CXmlElement* Root() { return document_.GetRoot(); }
  CXmlDoc document_;
};

TEST_F(XmlKeyedValues, SetCreatesSectionsAndKeysAndRemovesThem) {
  ASSERT_TRUE(document_.SetValue("A\\B", "k", "1"));
  CXmlElement* a = Root()->FindChild("A");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->FindChild("B"), nullptr);
  EXPECT_EQ(ValueAt(document_, "A\\B", "k"), "1");

  // A null value removes just the key: the section stays, without attributes.
  document_.SetValue("A\\B", "k", nullptr);
  EXPECT_EQ(ValueAt(document_, "A\\B", "k"), "<absent>");
  ASSERT_NE(Root()->FindByPath("A\\B"), nullptr);
  EXPECT_EQ(Root()->FindByPath("A\\B")->GetAttrCount(), 0u);

  document_.SetValue("A\\B", "k", "2");
  // A null key removes the section B itself, while its parent A stays.
  document_.SetValue("A\\B", nullptr, nullptr);
  EXPECT_EQ(Root()->FindByPath("A\\B"), nullptr);
  EXPECT_NE(Root()->FindByPath("A"), nullptr);
}

TEST_F(XmlKeyedValues, NullKeysAndValuesNeverCreateAnything) {
  // Removing something absent must not create the path on the way. With a null key the value is
  // ignored, and the root itself survives the last call.
  document_.SetValue("X\\Y", nullptr, "v");
  document_.SetValue("X\\Y", "k", nullptr);
  document_.SetValue("", "k", nullptr);
  document_.SetValue(nullptr, nullptr, "v");
  EXPECT_EQ(Root()->GetChildCount(), 0u);
  EXPECT_EQ(Root()->GetAttrCount(), 0u);
}

TEST_F(XmlKeyedValues, AnEmptyPathIsTheRoot) {
  document_.SetValue("", "k", "v");
  document_.SetValue(nullptr, "j", "w");
  EXPECT_EQ(ValueAt(document_, "", "k"), "v");
  EXPECT_EQ(ValueAt(document_, nullptr, "j"), "w");
  document_.SetValue("", "k", nullptr);
  EXPECT_EQ(ValueAt(document_, "", "k"), "<absent>");
  // Both spellings of the root path reached the same element, so after k is gone j is the one
  // attribute left.
  EXPECT_EQ(Root()->GetAttrCount(), 1u);
}

TEST_F(XmlKeyedValues, GetCopiesLikeStrlcpyAndReportsTheFullLength) {
  document_.SetValue("S", "k", "abcdef");
  char buffer[4] = "xyz";
  // Three characters and the terminator fit, yet 6 is returned, so a caller can detect the cut by
  // comparing the result with its buffer size.
  EXPECT_EQ(document_.GetValue("S", "k", buffer, 4), 6);
  EXPECT_STREQ(buffer, "abc");
  char untouched[4] = "xyz";
  EXPECT_EQ(document_.GetValue("S", "k", untouched, 0), 6);
  EXPECT_STREQ(untouched, "xyz");
  EXPECT_EQ(document_.GetValue("S", "none", untouched, 4), -1);
  EXPECT_EQ(document_.GetValue("T", "k", untouched, 4), -1);
  EXPECT_EQ(document_.GetValue("S", nullptr, untouched, 4), -1);
  EXPECT_STREQ(untouched, "xyz");
}

TEST_F(XmlKeyedValues, ValuesAndKeysWithSpecialCharactersReadBackAsWritten) {
  const char* values[] = {"<\"&'>", "&#65;", "pass&#word", "&amp;", " padded "};
  for (const char* value : values) {
    document_.SetValue("S", "a&b", value);
    EXPECT_EQ(ValueAt(document_, "S", "a&b"), value);
  }
  // The loop rewrites one key, so the attribute holds the last value, with its blanks intact.
  const CXmlAttr* attr = Root()->FindChild("S")->GetAttrs()[0];
  EXPECT_STREQ(attr->StoredName(), "a&amp;b");
  EXPECT_STREQ(attr->StoredValue(), " padded ");
  // The ampersand is escaped on storing; otherwise the text would read back as the character A.
  document_.SetValue("S", "q", "&#65;");
  EXPECT_STREQ(Root()->FindChild("S")->GetAttr("q")->StoredValue(), "&amp;#65;");
}

class XmlTreePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.reset(CXmlElement::New(nullptr, "<root/>"));
    p_ = root_->AddChildTag("<P/>");
    q_ = p_->AddChildTag("<Q/>");
    r_ = p_->AddChildTag("<R/>");
  }
  // Only the root is freed here; the plain pointers below are valid as long as it lives.
  std::unique_ptr<CXmlElement> root_;
  CXmlElement* p_;
  CXmlElement* q_;
  CXmlElement* r_;
};

TEST_F(XmlTreePaths, FindByPathWalksPlainNames) {
  EXPECT_EQ(root_->FindByPath(""), root_.get());
  EXPECT_EQ(root_->FindByPath(nullptr), root_.get());
  EXPECT_EQ(root_->FindByPath("P"), p_);
  EXPECT_EQ(root_->FindByPath("P\\R"), r_);
  EXPECT_EQ(p_->FindByPath("Q"), q_);
  // Each step must name a child of the element reached so far: Q is a sibling of R, not its child,
  // and a trailing backslash asks for a child with an empty name.
  EXPECT_EQ(root_->FindByPath("P\\X"), nullptr);
  EXPECT_EQ(root_->FindByPath("P\\R\\Q"), nullptr);
  EXPECT_EQ(root_->FindByPath("P\\"), nullptr);
}

TEST_F(XmlTreePaths, GetPathJoinsTheNamesBelowTheRoot) {
  EXPECT_EQ(PathOf(r_, 0), "P\\R");
  EXPECT_EQ(PathOf(p_, 1), "P");
  char buffer[4] = "xyz";
  // For the root the length is 0 and the buffer is not even terminated, so it must not be read
  // afterwards.
  EXPECT_EQ(root_->GetPath(buffer, 0), 0u);
  EXPECT_STREQ(buffer, "xyz");
  EXPECT_EQ(r_->GetPath(nullptr, 0), 3u);
}

TEST_F(XmlTreePaths, GetPathDecodesEveryNameOnce) {
  p_->SetName("a&amp;b");  // plain text holding an entity
  CXmlElement* deep = r_->AddChildTag("<D/>");
  // Each name is decoded once: the stored a&amp;amp;b gives a&amp;b, where a second pass would
  // give a&b.
  EXPECT_EQ(PathOf(deep, 1), "a&amp;amp;b\\R\\D");
  EXPECT_EQ(PathOf(deep, 0), "a&amp;b\\R\\D");
}

TEST_F(XmlTreePaths, GetPathIsCutAtItsLimit) {
  CXmlElement* element = q_;
  const std::string name(100, 'n');
  for (int i = 0; i < 60; ++i) element = element->AddChildTag(name.c_str());
  // The full path would have 3 + 60 * 101 = 6063 characters. The length returned is that of the
  // cut path, not the full one as with GetValue.
  EXPECT_EQ(element->GetPath(nullptr, 1), kXmlPathSize - 1);
  EXPECT_EQ(PathOf(element, 0).size(), kXmlPathSize - 1);
}

TEST_F(XmlTreePaths, DescendantsComeAfterTheirOwnDescendants) {
  CXmlElement* all[8] = {};
  // A depth of -1 sets no limit. The array gets no size, so it must have room for every
  // descendant.
  EXPECT_EQ(root_->CollectDescendants(all, -1), 3u);
  EXPECT_EQ(all[0], q_);
  EXPECT_EQ(all[1], r_);
  EXPECT_EQ(all[2], p_);
  EXPECT_EQ(root_->CollectDescendants(all, 1), 1u);
  EXPECT_EQ(all[0], p_);
  EXPECT_EQ(root_->CollectDescendants(all, 0), 0u);
  EXPECT_EQ(root_->CollectDescendants(nullptr, 2), 3u);
  EXPECT_EQ(root_->CountDescendants(-1), 3u);
  // The two calls count depth differently: a limit of 1 collects P alone but counts Q and R as
  // well, and a limit of 0 still counts P.
  EXPECT_EQ(root_->CountDescendants(1), 3u);
  EXPECT_EQ(root_->CountDescendants(0), 1u);
  EXPECT_EQ(q_->CountDescendants(-1), 0u);

  q_->AddChildTag("<G/>");
  // G lies three levels below the root, so it is counted from a limit of 2 on, while collecting
  // with 2 still leaves it out.
  EXPECT_EQ(root_->CountDescendants(1), 3u);
  EXPECT_EQ(root_->CountDescendants(2), 4u);
  EXPECT_EQ(root_->CollectDescendants(all, 2), 3u);
  EXPECT_EQ(root_->CollectDescendants(all, -1), 4u);
  EXPECT_EQ(XmlPathsNameOf(all[0]), "G");
}

}  // namespace
