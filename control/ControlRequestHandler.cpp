#include "control/ControlRequestHandler.h"

#include "control/ControlCommands.h"
#include "control/ControlItems.h"
#include "control/ControlMenuPath.h"
#include "control/ControlRequest.h"
#include "framework/Logger.h"
#include "framework/xml/XmlEscape.h"

namespace {

constexpr const char* kTag = "PHPP";

}  // namespace

int HandleControlRequest(const char* text, bool readOnly, const ControlRequestContext& context, ControlAnswer& answer) {
  if (!text) text = "";
  if (context.debug) LogPrint(LOG_INFO, LogTimer(), kTag, "request: %s", RequestLogText(text).c_str());
  const ControlRequest request = ParseControlRequest(text);
  // A set whose text a settings file could not hold is refused before anything runs or is stored.
  const bool unstorable = request.mode == RequestMode::kSet && !XmlIsDocumentText(text);
  if (unstorable) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "set request refused: it holds control bytes or invalid UTF-8");
  }
  if ((request.mode == RequestMode::kSet && readOnly) || !request.wellFormed || unstorable) {
    answer.AddText("unsupported");
    return 1;
  }
  if (request.mode == RequestMode::kCommand) {
    return RunControlCommand(request.name, readOnly, context.descriptor, context.services, answer);
  }
  ItemCall call{request.mode, request.name,     request.value, context.services,
                answer,       context.peerMode, context.debug, {}};
  if (RunControlItems(call, readOnly)) return 1;
  if (RunMenuPath(call, request.path)) return 1;
  answer.AddText("unknown");
  return 1;
}
