/*
 * Pins the exact bytes of the XML body builder and of its HTTP envelopes. A body is begun first,
 * which writes the declaration and the opening body tag; the add and open calls then append to its
 * text in call order. Ending returns a finished copy and leaves the body open for more, while
 * finishing returns the same bytes and resets it to the begun state. The HTTP functions put
 * request or reply headers in front of the finished text.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/LogCapture.h"
#include "framework/xml/XmlBody.h"

namespace {

// The text of a freshly begun body: 38 characters of declaration and 6 of the body tag, 44 in all.
const std::string kStart = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>";

TEST(XmlBody, ABodyBegunAndEndedAtOnce) {
  XmlBody body;
  XmlBodyBegin(body);
  EXPECT_EQ(kStart.size(), 44u);
  EXPECT_EQ(XmlBodyEnd(body), kStart + "</body>");
}

TEST(XmlBody, TheBandwidthRequestBytes) {
  XmlBody body;
  XmlBodyBegin(body);
  // The tag stays unclosed so that attributes can follow; XmlBodyCloseTag then writes the " />".
  XmlBodyOpenTag(body, "data");
  XmlBodyAddAttr(body, "command", "getBitrate");
  XmlBodyCloseTag(body);
  EXPECT_EQ(XmlBodyEnd(body),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><data command=\"getBitrate\" /></body>");
}

TEST(XmlBody, ElementsIntegersAndErrorsInCallOrder) {
  XmlBody body;
  XmlBodyBegin(body);
  XmlBodyOpenElement(body, "list");
  XmlBodyAddElement(body, "name", "cam");
  XmlBodyAddIntElement(body, "n", -4);
  XmlBodyOpenTag(body, "x");
  XmlBodyAddIntAttr(body, "v", 12);
  XmlBodyCloseTag(body);
  // Closing takes the name kept in body.openElement and clears it, so the error element lands
  // beside the list, not in it.
  XmlBodyCloseElement(body);
  XmlBodyAddError(body, 3, "bad");
  EXPECT_EQ(XmlBodyEnd(body), kStart +
                                  "<list><name>cam</name><n>-4</n><x v=\"12\" /></list>"
                                  "<error code=\"3\" str=\"bad\" /></body>");
  EXPECT_TRUE(body.openElement.empty());
}

// Values are not escaped, so a caller has to pass text that is already fit for XML.
TEST(XmlBody, ValuesGoInVerbatim) {
  XmlBody body;
  XmlBodyBegin(body);
  XmlBodyAddElement(body, "t", "a<b&c");
  EXPECT_EQ(XmlBodyEnd(body), kStart + "<t>a<b&c</t></body>");
}

TEST(XmlBody, EndLeavesTheBodyAndFinishStartsAfresh) {
  XmlBody body;
  XmlBodyBegin(body);
  XmlBodyAddElement(body, "a", "1");
  const std::string first = XmlBodyEnd(body);
  XmlBodyAddElement(body, "b", "2");
  EXPECT_EQ(XmlBodyEnd(body), kStart + "<a>1</a><b>2</b></body>");
  EXPECT_NE(first, XmlBodyEnd(body));
  XmlBodyOpenElement(body, "open");
  // Finishing does not close an element that is still open: "<open>" stays without its end tag,
  // and the remembered name is dropped.
  EXPECT_EQ(XmlBodyFinish(body), kStart + "<a>1</a><b>2</b><open></body>");
  EXPECT_EQ(body.text, kStart);
  EXPECT_TRUE(body.openElement.empty());
}

// Only one open name is remembered, so these calls can't nest. The first close writes </b>, and
// the second finds an empty name and writes </>.
TEST(XmlBody, ASecondOpenElementReplacesTheFirst) {
  XmlBody body;
  XmlBodyBegin(body);
  XmlBodyOpenElement(body, "a");
  XmlBodyOpenElement(body, "b");
  XmlBodyCloseElement(body);
  XmlBodyCloseElement(body);
  EXPECT_EQ(XmlBodyEnd(body), kStart + "<a><b></b></></body>");
}

TEST(XmlBodyHttpPost, DefaultEnvelopeBytes) {
  XmlBody body;
  XmlBodyBegin(body);
  std::string request;
  // Null host and script select the defaults. The length 51 is the 44 characters of kStart plus 7
  // for the closing body tag.
  ASSERT_TRUE(XmlBodyHttpPost(body, nullptr, nullptr, &request));
  EXPECT_EQ(request,
            "POST /ls/zlv_inform.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 51\r\n"
            "Content-Type: text/xml\r\n\r\n" + kStart + "</body>");
  EXPECT_EQ(body.text, kStart);
}

TEST(XmlBodyHttpPost, ContentLengthCountsTheFinishedBody) {
  XmlBody body;
  XmlBodyBegin(body);
  // Makes the finished body 44 + 3 + 1000 + 4 + 7 = 1058 characters long.
  XmlBodyAddElement(body, "k", std::string(1000, 'v'));
  std::string request;
  ASSERT_TRUE(XmlBodyHttpPost(body, "10.1.2.3", "bw.php", &request));
  const std::string finished = XmlBodyEnd(body);
  EXPECT_EQ(request, "POST /ls/bw.php HTTP/1.1\r\nHost: 10.1.2.3\r\nContent-Length: " +
                         std::to_string(finished.size()) + "\r\nContent-Type: text/xml\r\n\r\n" + finished);
}

TEST(XmlBodyHttpPost, RefusesALineBreakInTheHostOrScript) {
  LogCapture log;
  XmlBody body;
  XmlBodyBegin(body);
  // A carriage return or a line feed alone is enough for refusal, in either argument, since it
  // would end the header line early.
  const struct {
    const char* host;
    const char* script;
  } cases[] = {
      {"evil\r\nX-Injected: 1", nullptr},
      {nullptr, "a.php\nHost: other"},
      {"h\r", "s"},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that a refusal empties the output, leaving no old request to be
    // sent.
    std::string request = "stale";
    EXPECT_FALSE(XmlBodyHttpPost(body, c.host, c.script, &request));
    EXPECT_TRUE(request.empty());
  }
  EXPECT_EQ(log.Starting("5 XMLM: HTTP request refused").size(), 3u);
}

TEST(XmlBodyHttpReply, EnvelopeBytesAndFinish) {
  XmlBody body;
  XmlBodyBegin(body);
  XmlBodyOpenTag(body, "reply");
  XmlBodyAddIntAttr(body, "kbps", 5000);
  XmlBodyCloseTag(body);
  const std::string finished = XmlBodyEnd(body);
  const std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(finished.size()) +
                               "\r\nContent-Type: text/xml\r\n\r\n" + finished;
  // XmlBodyHttpReply has to run first: it leaves the body as it is, while the finishing variant
  // resets it.
  EXPECT_EQ(XmlBodyHttpReply(body), expected);
  EXPECT_EQ(XmlBodyHttpReplyFinish(body), expected);
  EXPECT_EQ(body.text, kStart);
}

}  // namespace
