// One-line XML messages for peers, written directly as text rather than through the document
// model, and their HTTP envelopes.
//
// A body is "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>", the caller's items in call order
// without separators, and "</body>". Names, values and texts go in verbatim, so the bytes are
// exactly what peers expect: text from outside must be escaped by the caller where it enters
// (XmlEscapeToString), and a value holding a double quote would break its attribute.
#pragma once

#include <string>

struct XmlBody {
  std::string text;         // the message so far
  std::string openElement;  // name of the element open through XmlBodyOpenElement, or empty
};

// The declaration and "<body>"; the open element is cleared.
void XmlBodyBegin(XmlBody& body);
// "<" + name: a start tag left open for attributes.
void XmlBodyOpenTag(XmlBody& body, const std::string& name);
// " " + name + "=\"" + value + "\"".
void XmlBodyAddAttr(XmlBody& body, const std::string& name, const std::string& value);
void XmlBodyAddIntAttr(XmlBody& body, const std::string& name, int value);
// " />": the open tag becomes an empty element.
void XmlBodyCloseTag(XmlBody& body);
// "<" + name + ">"; remembered as the open element (a second one replaces the first).
void XmlBodyOpenElement(XmlBody& body, const std::string& name);
// "</" + open element + ">"; the open element is cleared.
void XmlBodyCloseElement(XmlBody& body);
// "<" + name + ">" + value + "</" + name + ">".
void XmlBodyAddElement(XmlBody& body, const std::string& name, const std::string& value);
void XmlBodyAddIntElement(XmlBody& body, const std::string& name, int value);
// An empty element "error" with the attributes code and str.
void XmlBodyAddError(XmlBody& body, int code, const std::string& text);

// The finished body (text + "</body>"); the body is left as it is.
std::string XmlBodyEnd(const XmlBody& body);
// The finished body; the body starts afresh.
std::string XmlBodyFinish(XmlBody& body);

// The POST request of the finished body for the script under /ls/ on the host (defaults
// "zlv_inform.php" and "127.0.0.1" for null). False, with nothing in the request, when the host
// or the script name holds a CR or LF: such a name would add lines of its own to the request.
bool XmlBodyHttpPost(const XmlBody& body, const char* host, const char* script, std::string* request);
// The "200 OK" reply carrying the finished body; the Finish form then starts the body afresh.
std::string XmlBodyHttpReply(const XmlBody& body);
std::string XmlBodyHttpReplyFinish(XmlBody& body);
