#include "appliance/ApplianceRoot.h"

#include <mutex>

namespace {

std::mutex g_rootMutex;
std::string g_root;  // without a trailing '/'; empty for "/"

}  // namespace

void SetApplianceRoot(const char* root) {
  std::string value = root ? root : "";
  while (!value.empty() && value.back() == '/') value.pop_back();
  std::lock_guard<std::mutex> lock(g_rootMutex);
  g_root = value;
}

std::string AppliancePath(const char* absolutePath) {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  return g_root + absolutePath;
}
