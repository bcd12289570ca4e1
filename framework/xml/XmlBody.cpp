/*
 * Builds a message by appending pieces to the string in the caller's XmlBody, then wraps it for
 * HTTP. XmlBodyBegin has to come first, since a default body lacks the declaration and the opening
 * body tag. The closing tag is added only to the returned copy, so a body can be ended or sent and
 * still grow afterwards. No lock is taken here, so threads sharing one body must serialise their
 * calls.
 */
#include "framework/xml/XmlBody.h"

#include <cstring>

#include "framework/system/SystemLogHook.h"

namespace {

constexpr char kBodyStart[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>";
constexpr char kBodyEnd[] = "</body>";
constexpr char kDefaultHost[] = "127.0.0.1";
constexpr char kDefaultScript[] = "zlv_inform.php";

// Content-Length, Content-Type and the blank line, then the body.
std::string ContentWithHeaders(const std::string& finished) {
  // The leading line break ends the Host or status line, which callers pass without one. The
  // length counts bytes, not characters, and includes the closing body tag.
  return "\r\nContent-Length: " + std::to_string(finished.size()) + "\r\nContent-Type: text/xml\r\n\r\n" + finished;
}

bool HoldsLineBreak(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

}  // namespace

void XmlBodyBegin(XmlBody& body) {
  body.text = kBodyStart;
  body.openElement.clear();
}

void XmlBodyOpenTag(XmlBody& body, const std::string& name) { body.text += "<" + name; }

void XmlBodyAddAttr(XmlBody& body, const std::string& name, const std::string& value) {
  body.text += " " + name + "=\"" + value + "\"";
}

void XmlBodyAddIntAttr(XmlBody& body, const std::string& name, int value) {
  XmlBodyAddAttr(body, name, std::to_string(value));
}

void XmlBodyCloseTag(XmlBody& body) { body.text += " />"; }

void XmlBodyOpenElement(XmlBody& body, const std::string& name) {
  body.text += "<" + name + ">";
  body.openElement = name;
}

// Needs an element opened by XmlBodyOpenElement before it; with no remembered name it appends an
// end tag without a name.
void XmlBodyCloseElement(XmlBody& body) {
  body.text += "</" + body.openElement + ">";
  body.openElement.clear();
}

void XmlBodyAddElement(XmlBody& body, const std::string& name, const std::string& value) {
  body.text += "<" + name + ">" + value + "</" + name + ">";
}

void XmlBodyAddIntElement(XmlBody& body, const std::string& name, int value) {
  XmlBodyAddElement(body, name, std::to_string(value));
}

void XmlBodyAddError(XmlBody& body, int code, const std::string& text) {
  XmlBodyOpenTag(body, "error");
  XmlBodyAddIntAttr(body, "code", code);
  XmlBodyAddAttr(body, "str", text);
  XmlBodyCloseTag(body);
}

std::string XmlBodyEnd(const XmlBody& body) { return body.text + kBodyEnd; }

std::string XmlBodyFinish(XmlBody& body) {
  // Taken before the restart, which overwrites the text.
  std::string finished = XmlBodyEnd(body);
  XmlBodyBegin(body);
  return finished;
}

bool XmlBodyHttpPost(const XmlBody& body, const char* host, const char* script, std::string* request) {
  request->clear();
  // The defaults go in before the check, because strpbrk must not be given a null pointer.
  if (!host) host = kDefaultHost;
  if (!script) script = kDefaultScript;
  if (HoldsLineBreak(host) || HoldsLineBreak(script)) {
    SystemLog(LOG_ERROR, "XMLM", "HTTP request refused: the host or script name holds a line break");
    return false;
  }
  *request = std::string("POST /ls/") + script + " HTTP/1.1\r\nHost: " + host + ContentWithHeaders(XmlBodyEnd(body));
  return true;
}

std::string XmlBodyHttpReply(const XmlBody& body) {
  return "HTTP/1.1 200 OK" + ContentWithHeaders(XmlBodyEnd(body));
}

std::string XmlBodyHttpReplyFinish(XmlBody& body) {
  std::string reply = XmlBodyHttpReply(body);
  XmlBodyBegin(body);
  return reply;
}
