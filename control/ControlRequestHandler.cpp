#include "control/ControlRequestHandler.h"

#include "control/ControlItems.h"
#include "control/ControlMenuPath.h"
#include "control/ControlRequest.h"
#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "PHPP";

}  // namespace

int HandleControlRequest(const char* text, bool readOnly, const ControlRequestContext& context, ControlAnswer& answer) {
  if (!text) text = "";
  if (context.debug) LogPrint(LOG_INFO, LogTimer(), kTag, "request: %s", RequestLogText(text).c_str());
  const ControlRequest request = ParseControlRequest(text);
  if ((request.mode == RequestMode::kSet && readOnly) || !request.wellFormed || request.mode == RequestMode::kCommand) {
    answer.AddText("unsupported");
    return 1;
  }
  ItemCall call{request.mode, request.name,     request.value, context.services,
                answer,       context.peerMode, context.debug, {}};
  if (RunControlItems(call, readOnly)) return 1;
  if (RunMenuPath(call, request.path)) return 1;
  answer.AddText("unknown");
  return 1;
}
