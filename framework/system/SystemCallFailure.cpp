#include "framework/system/SystemCallFailure.h"

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemProcess.h"

void SystemCallComplaint(const char* call, const char* complaint) {
  SystemLog(5, "FRWK", "%s: %s", call, complaint);
}

void SystemCallFailure(const char* call, const char* complaint) {
  SystemCallComplaint(call, complaint);
  SystemEmergencyExit(nullptr);
}

void SystemCallFailureWithDetail(const char* call, const char* complaint, const char* detail) {
  SystemCallComplaint(call, complaint);
  SystemLog(5, "FRWK", "%s", detail);
  SystemEmergencyExit(nullptr);
}
