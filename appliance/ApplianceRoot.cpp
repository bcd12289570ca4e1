/*
 * Holds one root folder for the whole process behind a mutex. The setter makes it end in '/',
 * which is what lets AppliancePath join by plain concatenation.
 */
#include "appliance/ApplianceRoot.h"

#include <mutex>

namespace {

struct RootFolder {
  std::mutex lock;
  std::string path = "/";
};

// Never destroyed: threads still running at exit form paths with it.
RootFolder& Root() {
  static RootFolder* root = new RootFolder;
  return *root;
}

}  // namespace

void ApplianceSetRoot(const char* root) {
  std::string path = root && root[0] ? root : "/";
  if (path.back() != '/') path += '/';
  RootFolder& folder = Root();
  std::lock_guard<std::mutex> hold(folder.lock);
  folder.path = path;
}

std::string ApplianceRoot() {
  RootFolder& folder = Root();
  std::lock_guard<std::mutex> hold(folder.lock);
  return folder.path;
}

std::string AppliancePath(const char* path) {
  if (path == nullptr) return ApplianceRoot();
  while (*path == '/') ++path;
  // With the root "/tmp/t/", "/proc/stat" has lost its slash by now and gives "/tmp/t/proc/stat".
  return ApplianceRoot() + path;
}
