// XML texts come from files other programs may write (settings.xml and its backup, presets,
// swap files) and from control-socket bodies. Every text loads into a document with a root,
// nested within the limit, which the library can walk whole: render, copy, compare, measure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/xml/Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A zero byte ends the text there, as it ends a file's text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  CXmlDoc document;
  document.LoadText(text.c_str());
  const CXmlElement* root = document.GetRoot();
  if (!root || root->GetGenerationsBelow() >= kXmlNestingLimit) std::abort();
  const int status = document.GetError(nullptr);
  if (status < kXmlStatusClean || status > kXmlStatusTorn) std::abort();

  CXmlTextBuilder rendered;
  CXmlOutput output = CXmlOutput::Builder(&rendered);
  document.GetRoot()->RenderWithHeader(output, 1, document.GetHeader(), nullptr);
  CXmlDoc again;
  again.LoadText(rendered.Text());

  // A copy goes through plain text (references are stored decoded), so it is compared with
  // itself, not with the original.
  CXmlDoc copy;
  copy.Assign(document);
  if (copy.Differs(copy) != 0 || copy.GetRoot()->GetGenerationsBelow() >= kXmlNestingLimit) {
    std::abort();
  }
  copy.Differs(document);
  document.IsComplete();
  document.GetMemoryUsage();
  return 0;
}
