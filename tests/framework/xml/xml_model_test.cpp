/*
 * Exercises the XML object model through its public calls: elements with their lists, the header
 * record, the document and a few library helpers. Small builders make trees from tag texts and
 * read names back as strings, so a test can state a whole child order as "abc". Ownership matters
 * throughout: an element held by a unique_ptr frees its tree, an accepted child belongs to its new
 * parent, and a detached object belongs to the caller. Several calls return the count left in a
 * list, also when an index is out of range and nothing changes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "framework/xml/Xml.h"

namespace {

using ElementPtr = std::unique_ptr<CXmlElement>;

// Type 0 splits the text into a name and attributes, while type 1 keeps the whole text as the
// name.
ElementPtr MakeElement(const char* tag, int type = 0) {
  return ElementPtr(CXmlElement::New(nullptr, tag, type));
}

std::string NameOf(const CXmlElement* element, int raw = 0) {
  // Without a buffer GetName gives the length of the stored, escaped form. The plain form is never
  // longer, so the buffer fits either; the extra byte holds the terminator.
  std::vector<char> buffer(element->GetName(nullptr, 1) + 1);
  element->GetName(buffer.data(), raw);
  return buffer.data();
}

std::string ValueOf(const CXmlAttr* attr, int raw = 0) {
  std::vector<char> buffer(attr->GetValue(nullptr, 1) + 1);
  attr->GetValue(buffer.data(), raw);
  return buffer.data();
}

std::string ChildNames(const CXmlElement* element) {
  std::string names;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) names += NameOf(element->GetChild(i));
  return names;
}

ElementPtr ElementWithChildren(const char* names) {
  ElementPtr parent = MakeElement("<p/>");
  for (const char* name = names; *name; ++name) {
    const char tag[] = {'<', *name, '/', '>', 0};
    parent->AddChildTag(tag);
  }
  return parent;
}

TEST(XmlElementLists, StartWithTheirCapacitiesAndGrowOneStepAtATime) {
  ElementPtr element = MakeElement("<e/>");
  EXPECT_EQ(element->GetChildCapacity(), 20u);
  EXPECT_EQ(element->GetAttrCapacity(), 20u);
  EXPECT_EQ(element->GetCommentCapacity(), 10u);
  EXPECT_EQ(element->GetContentCapacity(), 4u);
  EXPECT_EQ(element->GetCDataCapacity(), 10u);
  EXPECT_EQ(element->GetSharedCapacity(), 1u);

  // Each loop adds one item more than the starting capacity, so exactly one growth step shows. The
  // comment, content and CDATA calls return the new count, the other two the new object.
  for (int i = 0; i < 21; ++i) ASSERT_NE(element->AddChildTag("<c/>"), nullptr);
  for (int i = 0; i < 21; ++i) ASSERT_NE(element->AddAttrText("k", "v"), nullptr);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(element->AddCommentText("c", 0), i + 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(element->AddContentText("t", 0), i + 1);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(element->AddCDataText("d", 0), i + 1);
  EXPECT_EQ(element->GetChildCapacity(), 40u);
  EXPECT_EQ(element->GetAttrCapacity(), 40u);
  EXPECT_EQ(element->GetCommentCapacity(), 20u);
  EXPECT_EQ(element->GetContentCapacity(), 8u);
  EXPECT_EQ(element->GetCDataCapacity(), 20u);

  // Past twice its step a list grows by half its capacity: 40, 60, 90, 135.
  for (int i = 21; i < 91; ++i) ASSERT_NE(element->AddChildTag("<c/>"), nullptr);
  EXPECT_EQ(element->GetChildCapacity(), 135u);
}

TEST(XmlElementLists, AReservationAddsOnlyOneStep) {
  ElementPtr element = MakeElement("<e/>");
  EXPECT_EQ(element->ReserveChildren(5), 20u);
  // A request for 100 still adds a single step of 20, so the returned capacity can be smaller than
  // the one asked for. A request that already fits changes nothing.
  EXPECT_EQ(element->ReserveChildren(100), 40u);
  EXPECT_EQ(element->ReserveContents(100), 8u);
  EXPECT_EQ(element->ReserveComments(11), 20u);
  EXPECT_EQ(element->ReserveCData(1), 10u);
  EXPECT_EQ(element->ReserveAttrs(21), 40u);
}

TEST(XmlHeaderRecord, GrowsItsCommentsByTen) {
  CXmlHeader header;
  ASSERT_TRUE(header.Init("<?xml version=\"1.0\"?>"));
  EXPECT_EQ(header.GetCommentCapacity(), 5u);
  for (int i = 0; i < 6; ++i) {
    auto* comment = new CXmlComment;
    ASSERT_TRUE(comment->Init(nullptr, 0, "c"));
    ASSERT_TRUE(header.AddComment(comment, uint32_t(i % 2)));
  }
  EXPECT_EQ(header.GetCommentCapacity(), 15u);
  EXPECT_EQ(header.GetComments()[3]->GetPosition(), 1u);
  // These results are free slots, not capacities: 15 slots less 6 comments leave 9. Asking for 10
  // adds ten slots, and 25 - 6 gives 19; the repeated request then finds enough room.
  EXPECT_EQ(header.ReserveComments(9), 9u);
  EXPECT_EQ(header.ReserveComments(10), 19u);
  EXPECT_EQ(header.ReserveComments(10), 19u);
  EXPECT_EQ(header.RemoveComment(6), 6u);
  EXPECT_EQ(header.RemoveComment(0), 5u);
}

TEST(XmlHeaderRecord, SetsTheEncodingAndCopiesWithComments) {
  CXmlHeader header;
  ASSERT_TRUE(header.Init("old"));
  ASSERT_TRUE(header.SetEncoding("UTF-8"));
  EXPECT_STREQ(header.GetText(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>");
  auto* comment = new CXmlComment;
  ASSERT_TRUE(comment->Init(nullptr, 0, "after"));
  ASSERT_TRUE(header.AddComment(comment, 1));

  std::unique_ptr<CXmlHeader> copy(header.Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Differs(header), 0);
  EXPECT_EQ(copy->GetComments()[0]->GetPosition(), 1u);
  // A cloned comment keeps its position but has no parent. It is a separate object, so the edit
  // further down makes the two headers differ.
  EXPECT_EQ(copy->GetComments()[0]->GetParent(), nullptr);
  EXPECT_NE(copy->GetComments()[0], header.GetComments()[0]);

  CXmlHeader assigned;
  ASSERT_TRUE(assigned.Init("x"));
  ASSERT_TRUE(assigned.Assign(header));
  EXPECT_EQ(assigned.Differs(header), 0);
  copy->GetComments()[0]->SetText("changed");
  EXPECT_EQ(copy->Differs(header), 1);
}

// The target index refers to the list after the child was taken out: moving 0 to 2 in abc first
// leaves bc, then puts a at index 2, giving bca. An index out of range changes nothing and returns
// the count, 3.
TEST(XmlElementChildren, MoveChildFollowsTheRemainingList) {
  struct Case {
    uint32_t from, to, result;
    const char* order;
  };
  const Case cases[] = {
      {0, 2, 2, "bca"}, {0, 3, 3, "abc"}, {3, 0, 3, "abc"}, {2, 0, 0, "cab"}, {1, 1, 1, "abc"},
  };
  for (const Case& c : cases) {
    ElementPtr parent = ElementWithChildren("abc");
    EXPECT_EQ(parent->MoveChild(c.from, c.to), c.result) << c.from << "->" << c.to;
    EXPECT_EQ(ChildNames(parent.get()), c.order) << c.from << "->" << c.to;
  }
}

TEST(XmlElementChildren, InsertRemoveAndOutOfRangeIndexes) {
  ElementPtr parent = ElementWithChildren("ac");
  EXPECT_EQ(parent->InsertChild(1, CXmlElement::New(nullptr, "b")), 1);
  // An index past the end appends and gives the new count, here 4, whereas an insertion inside the
  // list gives the index used.
  EXPECT_EQ(parent->InsertChild(7, CXmlElement::New(nullptr, "d")), 4);
  EXPECT_EQ(ChildNames(parent.get()), "abcd");
  EXPECT_EQ(parent->GetChild(3)->GetParent(), parent.get());
  EXPECT_EQ(parent->GetChild(4), nullptr);
  EXPECT_EQ(parent->GetChild(UINT32_MAX), nullptr);
  EXPECT_EQ(parent->RemoveChild(4), 4u);
  EXPECT_EQ(parent->RemoveChild(0), 3u);
  EXPECT_EQ(ChildNames(parent.get()), "bcd");
  EXPECT_EQ(parent->FindChildIndex("c"), 1);
  EXPECT_EQ(parent->FindChildIndex("a"), -1);
  EXPECT_EQ(parent->IndexOfChild(parent->GetChild(2)), 2);
  EXPECT_EQ(parent->HasChild(parent.get()), nullptr);
  EXPECT_EQ(parent->IndexOfChild(nullptr), -1);
  parent->RemoveAllChildren();
  EXPECT_EQ(parent->GetChildCount(), 0u);
}

TEST(XmlElementChildren, FindOrAddChildMakesAChildFromTheTagText) {
  ElementPtr parent = MakeElement("<p/>");
  // The flag decides whether a missing child is made. If so, the tag text supplies its attributes,
  // and with a null text the name searched for is used.
  EXPECT_EQ(parent->FindOrAddChild("s", 0, nullptr), nullptr);
  CXmlElement* made = parent->FindOrAddChild("s", 1, "<s k=\"1\"/>");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetAttrCount(), 1u);
  EXPECT_EQ(made->GetLayoutLevel(), 1);
  EXPECT_EQ(parent->FindOrAddChild("s", 1, nullptr), made);
  EXPECT_NE(parent->FindOrAddChild("t", 1, nullptr), nullptr);
  EXPECT_EQ(ChildNames(parent.get()), "st");
}

TEST(XmlElementChildren, SharedChildrenAreListedButNotOwned) {
  ElementPtr owner = MakeElement("<owner/>");
  CXmlElement* shared = owner->AddChildTag("<shared/>");
  {
    // This lister dies with the shared child still in its list. Freeing it there would leave owner
    // with a dangling child, which the name check after the block would touch.
    ElementPtr lister = ElementWithChildren("ab");
    EXPECT_EQ(lister->InsertSharedChild(shared, 1), 1);
    EXPECT_EQ(lister->GetSharedCount(), 1u);
    EXPECT_EQ(shared->GetParent(), owner.get());
    EXPECT_EQ(ChildNames(lister.get()), "asharedb");
    EXPECT_EQ(lister->RemoveChild(1), 2u);  // the shared child stays alive
    EXPECT_EQ(lister->InsertSharedChild(shared, 9), 3);
    EXPECT_EQ(lister->GetSharedCapacity(), 6u);
  }  // destroying the lister leaves the shared child alone
  EXPECT_EQ(NameOf(owner->GetChild(0)), "shared");

  ElementPtr lister = ElementWithChildren("a");
  // The same element is listed twice, at the front and, as 5 is past the end, at the back. Each
  // listing counts, so two are removed and a stays.
  lister->InsertSharedChild(shared, 0);
  lister->InsertSharedChild(shared, 5);
  EXPECT_EQ(lister->RemoveSharedChildren(), 2u);
  EXPECT_EQ(lister->GetSharedCount(), 0u);
  EXPECT_EQ(ChildNames(lister.get()), "a");
}

TEST(XmlElementChildren, SortsByPlainName) {
  ElementPtr parent = ElementWithChildren("cab");
  ASSERT_TRUE(parent->SortChildren(nullptr));
  EXPECT_EQ(ChildNames(parent.get()), "abc");
  parent->AddAttrText("z", "1");
  parent->AddAttrText("y", "2");
  parent->SortAttrs(nullptr);
  std::vector<char> name(4);
  parent->GetAttrs()[0]->GetName(name.data(), 0);
  EXPECT_STREQ(name.data(), "y");
}

struct TagCase {
  const char* text;
  int type;
  const char* name;
  std::vector<std::pair<std::string, std::string>> attrs;  // stored forms
};

// A chain of elements, each the only child of the one before; returns the deepest.
CXmlElement* Chain(CXmlElement* top, uint32_t generations) {
  CXmlElement* deepest = top;
  // The walk stops at the first refused child, so a null result means that not all generations
  // found a place.
  for (uint32_t i = 0; i < generations && deepest; ++i) deepest = deepest->AddChildTag("<a/>");
  return deepest;
}

TEST(XmlElementNesting, EveryWayIntoATreeKeepsTheLimit) {
  ElementPtr root = MakeElement("<root/>");
  // The root sits at level 0, so kXmlNestingLimit - 1 generations below it reach the last allowed
  // level, and the next child is refused.
  CXmlElement* last = Chain(root.get(), kXmlNestingLimit - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetLevel(), kXmlNestingLimit - 1);
  EXPECT_EQ(root->GetGenerationsBelow(), kXmlNestingLimit - 1);
  EXPECT_EQ(last->AddChildTag("<b/>"), nullptr);
  EXPECT_EQ(last->FindOrAddChild("b", 1, nullptr), nullptr);

  // A pair of elements fits one level higher up, not at the last level.
  CXmlElement* secondLast = last->GetParent();
  ElementPtr pair = MakeElement("<p/>");
  pair->AddChildTag("<q/>");
  // A refused pair still belongs to the unique_ptr, hence get() here and release() only with the
  // call that accepts it. Its child q would land one level past the last.
  EXPECT_FALSE(secondLast->AddChild(pair.get()));
  EXPECT_EQ(secondLast->InsertChild(0, pair.get()), -1);
  EXPECT_EQ(secondLast->InsertSharedChild(pair.get(), 0), -1);
  EXPECT_EQ(secondLast->GetChildCount(), 1u);
  EXPECT_EQ(secondLast->GetSharedCount(), 0u);
  EXPECT_EQ(pair->CloneUnder(secondLast), nullptr);
  ElementPtr copy(pair->CloneUnder(secondLast->GetParent()));
  EXPECT_NE(copy, nullptr);
  EXPECT_TRUE(secondLast->GetParent()->AddChild(pair.release()));

  // Merging copies only what fits; the rest is left out, and the tree stays within the limit.
  ElementPtr other = MakeElement("<a/>");
  Chain(other.get(), 3);
  EXPECT_EQ(secondLast->Merge(other.get()), 0);
  EXPECT_EQ(root->GetGenerationsBelow(), kXmlNestingLimit - 1);

  // A section path deeper than the limit is refused as a whole.
  CXmlDoc document;
  document.LoadText("");
  // The path names kXmlNestingLimit sections below the root, one level too many. Cutting the final
  // backslash and s leaves the deepest path that still fits.
  std::string path = "s";
  for (uint32_t i = 1; i < kXmlNestingLimit; ++i) path += "\\s";
  EXPECT_FALSE(document.SetValue(path.c_str(), "k", "v"));
  path.resize(path.size() - 2);
  EXPECT_TRUE(document.SetValue(path.c_str(), "k", "v"));
}

TEST(XmlElementTag, TakesNameAndAttributesFromATagText) {
  // Unfinished attributes are dropped: a name without a value, or a value without its closing
  // quote. An empty name is kept, duplicates stay in order, and a second < inside the name
  // vanishes, so <a<b gives ab.
  const TagCase cases[] = {
      {"item a=\"1\" b = \"x y\"", 0, "item", {{"a", "1"}, {"b", "x y"}}},
      {"item a=\"1\" b = \"x y\"", 1, "item a=\"1\" b = \"x y\"", {}},
      {"<root/>", 0, "root", {}},
      {"<s k=\"a&amp;b\" k=\"2\">", 0, "s", {{"k", "a&amp;b"}, {"k", "2"}}},
      {"<s\r\n\tk=\"1\"\r\n/>", 0, "s", {{"k", "1"}}},
      {"<s k=\"1\" j=\"open>", 0, "s", {{"k", "1"}}},
      {"<s k>", 0, "s", {}},
      {"<s =\"v\">", 0, "s", {{"", "v"}}},
      {"<a<b c=\"1\">", 0, "ab", {{"c", "1"}}},
  };
  for (const TagCase& c : cases) {
    ElementPtr element = MakeElement(c.text, c.type);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(NameOf(element.get(), 1), c.name) << c.text;
    EXPECT_EQ(element->GetType(), c.type);
    ASSERT_EQ(element->GetAttrCount(), c.attrs.size()) << c.text;
    for (size_t i = 0; i < c.attrs.size(); ++i) {
      EXPECT_STREQ(element->GetAttrs()[i]->StoredName(), c.attrs[i].first.c_str()) << c.text;
      EXPECT_STREQ(element->GetAttrs()[i]->StoredValue(), c.attrs[i].second.c_str()) << c.text;
      EXPECT_EQ(element->GetAttrs()[i]->GetParent(), element.get());
    }
  }
}

TEST(XmlElementTag, ParseTagReplacesAttributesChildrenAndComments) {
  ElementPtr element = MakeElement("<old a=\"1\"/>");
  element->AddChildTag("<c/>");
  element->AddCommentText("gone", 0);
  element->AddContentText("kept", 0);
  // Contents survive the call, unlike attributes, children and comments, so a reused element still
  // carries its old texts.
  ASSERT_TRUE(element->ParseTag("<new b=\"2\"/>", 0));
  EXPECT_EQ(NameOf(element.get()), "new");
  EXPECT_EQ(element->GetAttrCount(), 1u);
  EXPECT_EQ(element->GetChildCount(), 0u);
  EXPECT_EQ(element->GetCommentCount(), 0u);
  EXPECT_EQ(element->GetContentCount(), 1u);
}

TEST(XmlElementNames, StoreEscapedAndHandOutBothForms) {
  ElementPtr element = MakeElement("<e/>");
  ASSERT_TRUE(element->SetName("a&b"));
  // Without a buffer even a request for the plain form gives the stored length: a&amp;b has 7
  // characters, while a&b has 3.
  EXPECT_EQ(element->GetName(nullptr, 0), 7u);
  EXPECT_EQ(NameOf(element.get(), 1), "a&amp;b");
  EXPECT_EQ(NameOf(element.get(), 0), "a&b");
  element->AddChildTag("<x/>")->SetName("a<b");
  EXPECT_EQ(element->FindChildIndex("a<b"), 0);
}

TEST(XmlAttributes, CreateRemoveDetachAndConvert) {
  ElementPtr element = MakeElement("<e/>");
  // The default value alone creates nothing. With the flag set, a null default gives an empty
  // value, and a later call finds the existing object instead of adding a second one.
  EXPECT_EQ(element->FindAttr("k", 0, "x"), nullptr);
  CXmlAttr* created = element->FindAttr("k", 1, nullptr);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(ValueOf(created), "");
  EXPECT_EQ(element->FindAttr("k", 1, "other"), created);

  // SetInt writes the number as unsigned, so -1 is stored as 2^32 - 1, and GetInt turns it back.
  // Whoever reads the text itself sees the large number.
  ASSERT_TRUE(created->SetInt(-1));
  EXPECT_EQ(ValueOf(created), "4294967295");
  EXPECT_EQ(created->GetInt(), -1);
  ASSERT_TRUE(created->SetFloat(1.5f));
  EXPECT_EQ(ValueOf(created), "1.500000");
  EXPECT_FLOAT_EQ(created->GetFloat(), 1.5f);
  // Reading stops at the first character that is no digit, so 12abc gives 12, and a text without
  // leading digits gives 0.
  created->SetValue("12abc", 0);
  EXPECT_EQ(created->GetInt(), 12);
  created->SetValue("abc", 0);
  EXPECT_EQ(created->GetInt(), 0);

  CXmlAttr* quoted = element->AddAttrText("q ", "say \"hi\"");
  EXPECT_STREQ(quoted->StoredName(), "q");
  EXPECT_EQ(ValueOf(quoted, 1), "say &quot;hi&quot;");
  EXPECT_EQ(ValueOf(quoted, 0), "say \"hi\"");
  EXPECT_EQ(element->IndexOfAttr(quoted), 1);

  CXmlAttr* detached = nullptr;
  // An index out of range hands out nothing and reports the two attributes still there. A detached
  // attribute is no longer owned by the element, hence the delete below.
  EXPECT_EQ(element->DetachAttr(5, &detached), 2u);
  EXPECT_EQ(detached, nullptr);
  EXPECT_EQ(element->DetachAttr(0, &detached), 1u);
  ASSERT_EQ(detached, created);
  delete detached;
  EXPECT_EQ(element->RemoveAttr(3), 1u);
  EXPECT_EQ(element->RemoveAttr(0), 0u);
}

TEST(XmlAttributes, CopiesKeepStoredTextsAndClonesReescape) {
  CXmlAttr attr;
  // The last argument takes the value as already escaped, so &#65; is stored untouched. Clone goes
  // through the plain form and escapes again, which turns it into A, while Assign copies the
  // stored text. A clone can therefore differ from its source although both mean the same.
  ASSERT_TRUE(attr.Init("n", "&#65;&amp;", 1));
  std::unique_ptr<CXmlAttr> clone(attr.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_STREQ(clone->StoredValue(), "A&amp;");
  EXPECT_EQ(clone->GetParent(), nullptr);
  CXmlAttr assigned;
  ASSERT_TRUE(assigned.Assign(attr));
  EXPECT_EQ(assigned.Differs(attr), 0);
  EXPECT_EQ(clone->Differs(attr), 1);
  EXPECT_EQ(attr.GetMemoryUsage(), 1u + 10u + 24u);
}

TEST(XmlItems, ContentsEscapeCommentsAndCDataStayVerbatim) {
  ElementPtr element = MakeElement("<e/>");
  // Text is escaped and raw content is taken as stored, so both calls end in the same stored form.
  // Counts are kept per list, which is why the comment and the CDATA section each give 1.
  EXPECT_EQ(element->AddContentText("a<b", 0), 1);
  EXPECT_EQ(element->AddContentRaw("a&lt;b", 1), 2);
  EXPECT_EQ(element->AddCommentText("<not escaped>", 1), 1);
  EXPECT_EQ(element->AddCDataText("<raw & kept>", 2), 1);
  EXPECT_STREQ(element->GetContents()[0]->StoredText(), "a&lt;b");
  EXPECT_EQ(element->GetContents()[0]->Differs(*element->GetContents()[1]), 0);
  EXPECT_EQ(element->GetContents()[1]->GetPosition(), 1u);
  EXPECT_STREQ(element->GetComments()[0]->GetText(), "<not escaped>");
  EXPECT_STREQ(element->GetCData()[0]->GetText(), "<raw & kept>");
  EXPECT_EQ(element->GetCData()[0]->GetParent(), element.get());

  std::unique_ptr<CXmlContent> clone(element->GetContents()[0]->Clone());
  EXPECT_STREQ(clone->StoredText(), "a&lt;b");
  EXPECT_EQ(clone->GetPosition(), 0u);
  std::unique_ptr<CXmlCData> cdata(element->GetCData()[0]->Clone());
  EXPECT_STREQ(cdata->GetText(), "<raw & kept>");
  EXPECT_EQ(cdata->GetPosition(), 2u);

  EXPECT_EQ(element->RemoveContent(2), 2u);
  EXPECT_EQ(element->RemoveContent(0), 1u);
  element->RemoveAllComments();
  element->RemoveAllCData();
  EXPECT_EQ(element->GetCommentCount() + element->GetCDataCount(), 0u);
}

TEST(XmlItems, TrimmedContentCutsBlanksAndSkipsEmptyTexts) {
  ElementPtr element = MakeElement("<e/>");
  // Blank or empty text stores nothing, and the result 0 says so.
  EXPECT_EQ(element->AddTrimmedContent(" \t\r\n ", 0), 0);
  EXPECT_EQ(element->AddTrimmedContent("", 0), 0);
  std::string text = "\r\n  a &amp; b\t\n";
  EXPECT_EQ(element->AddTrimmedContent(text.c_str(), 3), 1);
  // Trimming must not cut the caller's string in place. The input is already in stored form, so
  // its &amp; is not escaped a second time.
  EXPECT_EQ(text, "\r\n  a &amp; b\t\n");
  EXPECT_STREQ(element->GetContents()[0]->StoredText(), "a &amp; b");
  EXPECT_EQ(element->GetContents()[0]->GetPosition(), 3u);
}

TEST(XmlLayout, AppliesToTheWholeTreeWithTheLevelLimit) {
  ElementPtr root = MakeElement("<r/>");
  CXmlElement* child = root->AddChildTag("<c/>");
  CXmlElement* grandchild = child->AddChildTag("<g/>");
  EXPECT_EQ(grandchild->GetLayoutLevel(), 2);
  EXPECT_EQ(grandchild->GetLevel(), 2u);

  // The middle value sets one layout level for the whole tree, whatever an element's depth: 0
  // comes out as 1, and 70 in the second profile is held to 50. GetLevel, the real depth, is a
  // separate number.
  const CXmlLayout profile = {1, 0, 1};
  root->ApplyLayout(&profile);
  for (const CXmlElement* element : {root.get(), child, grandchild}) {
    EXPECT_EQ(element->GetLayoutLevel(), 1);
    EXPECT_EQ(element->GetIndentWidth(), 1);
    EXPECT_EQ(element->GetOneLine(), 1);
  }
  const CXmlLayout deep = {0, 70, 0};
  root->ApplyLayout(&deep);
  EXPECT_EQ(grandchild->GetLayoutLevel(), 50);
  EXPECT_EQ(grandchild->GetIndentWidth(), 0);
  EXPECT_EQ(grandchild->GetOneLine(), 0);
  EXPECT_EQ(grandchild->AddChildTag("<n/>")->GetIndentWidth(), 0);
}

TEST(XmlMeasures, CompactKeepsContentAndCDataCapacities) {
  ElementPtr root = ElementWithChildren("abc");
  root->AddAttrText("k", "v");
  for (int i = 0; i < 5; ++i) root->AddContentText("t", 0);
  root->Compact();
  // Children, attributes and comments are cut to their counts but not below 1. The call goes down
  // the tree: even the childless a ends with one child slot. The next child added then grows the
  // list by the usual step, 3 + 20 = 23.
  EXPECT_EQ(root->GetChildCapacity(), 3u);
  EXPECT_EQ(root->GetAttrCapacity(), 1u);
  EXPECT_EQ(root->GetCommentCapacity(), 1u);
  EXPECT_EQ(root->GetContentCapacity(), 8u);
  EXPECT_EQ(root->GetCDataCapacity(), 10u);
  EXPECT_EQ(root->GetChild(0)->GetChildCapacity(), 1u);
  EXPECT_NE(root->AddChildTag("<d/>"), nullptr);
  EXPECT_EQ(root->GetChildCapacity(), 23u);
}

TEST(XmlMeasures, MemoryEstimateCountsTextsCapacitiesAndChildren) {
  // A fixed 152, one character of name and 4 for each of the 64 starting slots make 409. The 4 is
  // a set weight, whatever the size of a pointer.
  const size_t fresh = 152 + 1 + 4 * (20 + 20 + 10 + 4 + 10);
  ElementPtr root = MakeElement("<e/>");
  EXPECT_EQ(root->GetMemoryUsage(), fresh);
  root->AddAttrText("k", "<");          // name 1 + stored value 4 + 24
  root->AddContentText("abc", 0);       // 3 + 24
  root->AddCommentText("", 0);          // 0 + 24
  root->AddChildTag("<f/>");
  // Attribute, content and comment add 80 together; the child counts as another fresh element
  // because its name is also one character long.
  EXPECT_EQ(root->GetMemoryUsage(), fresh + 29 + 27 + 24 + fresh);

  CXmlDoc document;
  auto* header = new CXmlHeader;
  ASSERT_TRUE(header->Init("decl"));
  document.SetHeader(header);
  EXPECT_EQ(header->GetMemoryUsage(), 32u + 4 * 5 + 4);
  document.SetRoot(root.release());
  EXPECT_EQ(document.GetMemoryUsage(), 36u + 20 + 2 * fresh + 80);
}

TEST(XmlMeasures, DiffersFindsEveryKindOfChangeButNotPositions) {
  auto build = [](int variant) {
    ElementPtr root = MakeElement(variant == 1 ? "<r2/>" : "<r/>");
    root->AddAttrText("k", variant == 2 ? "w" : "v");
    if (variant == 3) root->AddAttrText("j", "v");
    root->AddCommentText(variant == 4 ? "C" : "c", 0);
    root->AddCDataText(variant == 5 ? "D" : "d", 0);
    root->AddContentText(variant == 6 ? "T" : "t", variant == 7 ? 1 : 0);
    CXmlElement* child = root->AddChildTag("<c/>");
    child->AddAttrText("x", variant == 8 ? "2" : "1");
    if (variant == 9) root->AddChildTag("<extra/>");
    return root;
  };
  ElementPtr base = build(0);
  // The zeros stand at 0, the unchanged copy, and at 7, where only a content's position moved.
  // Variant 8 changes an attribute one level down, so the comparison has to go into the children.
  const int expected[] = {0, 1, 1, 1, 1, 1, 1, 0, 1, 1};
  for (int variant = 0; variant < 10; ++variant) {
    EXPECT_EQ(base->Differs(*build(variant)), expected[variant]) << variant;
  }
}

TEST(XmlDocumentModel, CompletenessRootsAndTheSaveOnCloseMessage) {
  CXmlDoc document;
  EXPECT_FALSE(document.IsComplete());
  EXPECT_EQ(document.GetError(nullptr), 0);
  int detail = 7;
  EXPECT_EQ(document.GetError(&detail), 0);
  EXPECT_EQ(detail, 0);
  auto* header = new CXmlHeader;
  header->Init("<?xml version=\"1.0\"?>");
  document.SetHeader(header);
  // ResetRoot puts an empty element named root in place and returns the former one, here none. The
  // caller owns what comes back, hence the unique_ptr further down.
  EXPECT_EQ(document.ResetRoot(), nullptr);
  ASSERT_NE(document.GetRoot(), nullptr);
  EXPECT_EQ(NameOf(document.GetRoot()), "root");
  EXPECT_TRUE(document.IsComplete());

  CXmlElement* previous = document.GetRoot();
  previous->AddChildTag("<s/>");
  ElementPtr old(document.ResetRoot());
  EXPECT_EQ(old.get(), previous);
  EXPECT_EQ(document.GetRoot()->GetChildCount(), 0u);

  CXmlDoc other;
  EXPECT_EQ(document.Differs(other), 1);
  other.SetHeader(header->Clone());
  other.ResetRoot();
  EXPECT_EQ(document.Differs(other), 0);

  testing::internal::CaptureStdout();
  document.SetSaveOnClose(1);
  document.SetSaveOnClose(0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("XMLM: Save on store ON"), std::string::npos) << log;
  EXPECT_NE(log.find("XMLM: Save on store OFF"), std::string::npos) << log;
}

TEST(XmlSwapNames, FollowTheIndexPath) {
  ElementPtr root = ElementWithChildren("abc");
  CXmlElement* inner = root->GetChild(2);
  for (int i = 0; i < 6; ++i) inner->AddChildTag("<x/>");
  char path[32];
  EXPECT_EQ(root->GetIndexPath(path, sizeof(path)), 0u);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(inner->GetChild(5)->GetIndexPath(path, sizeof(path)), 4u);
  EXPECT_STREQ(path, "2-5-");
  // A null buffer yields 18, not the 4 characters written above, so this result is not the path's
  // length.
  EXPECT_EQ(inner->GetChild(5)->GetIndexPath(nullptr, 0), 18u);
  EXPECT_EQ(inner->GetChild(5)->GetIndexPath(path, 3), 2u);
  EXPECT_STREQ(path, "2-");

  struct Case {
    const CXmlElement* element;
    uint32_t slot;
    const char* name;
  };
  // A name is the element's index path followed by the slot: slot 5 of inner gives 2-5, the same
  // numbers as the path of its child 5. The caller frees the returned string.
  const Case cases[] = {{root.get(), 3, "3.xmltmp"}, {inner, 5, "2-5.xmltmp"},
                        {inner->GetChild(1), 0, "2-1-0.xmltmp"}};
  for (const Case& c : cases) {
    char* name = XmlSwapFileName(c.element, c.slot);
    EXPECT_STREQ(name, c.name);
    free(name);
  }
}

TEST(XmlSwapNames, RemoveSwapFileDeletesTheSlotsFile) {
  TempDir folder;
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  // Swap file names are relative to the working directory, so the test moves into a temporary
  // folder and goes back before the folder object is destroyed.
  ASSERT_EQ(chdir(folder.Path().c_str()), 0);
  ElementPtr root = ElementWithChildren("abc");
  ASSERT_TRUE(WriteWholeFile("2-4.xmltmp", "<x/>"));
  // The slot needs no child behind it: this element is empty, yet slot 4 names 2-4.xmltmp. A
  // second removal finds no file and gives a nonzero result.
  EXPECT_EQ(root->GetChild(2)->RemoveSwapFile(4), 0);
  EXPECT_NE(access("2-4.xmltmp", F_OK), 0);
  EXPECT_NE(root->GetChild(2)->RemoveSwapFile(4), 0);
  ASSERT_EQ(chdir(previous), 0);
}

TEST(XmlLibrary, VersionAndIntegerPower) {
  XmlLibraryVersionRecord version;
  XmlLibraryVersion(&version);
  EXPECT_EQ(version.major, 1);
  EXPECT_EQ(version.minor, 57);
  EXPECT_STREQ(version.date, "12-11-2007");
  EXPECT_EQ(XmlIntPower(7, 0), 1u);
  EXPECT_EQ(XmlIntPower(7, 1), 7u);
  // A negative exponent gives the base itself, and results are kept in 32 bits, so 2^33 below
  // wraps to 0.
  EXPECT_EQ(XmlIntPower(7, -3), 7u);
  EXPECT_EQ(XmlIntPower(10, 3), 1000u);
  EXPECT_EQ(XmlIntPower(2, 33), 0u);
  EXPECT_EQ(XmlIntPower(3, 21), 1870418611u);  // 3^21 modulo 2^32
}

}  // namespace
