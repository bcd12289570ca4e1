// The name of a recording arrives from the control socket: a name that is accepted creates one
// file, directly inside the records folder, and nothing anywhere else; any other name is refused.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/RecordFile.h"
#include "fuzz/FuzzCheck.h"

namespace {

std::string g_base;

// Every accepted name is removed again, so the two folders are empty at exit.
void RemoveFolders() {
  rmdir((g_base + "/records").c_str());
  rmdir(g_base.c_str());
}

// A folder of its own, with the records folder inside it.
const std::string& Base() {
  if (g_base.empty()) {
    char pattern[] = "/tmp/record-name-fuzz-XXXXXX";
    Check(mkdtemp(pattern) != nullptr);
    g_base = pattern;
    atexit(RemoveFolders);
  }
  return g_base;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* directory = opendir(folder.c_str())) {
    while (dirent* entry = readdir(directory)) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    closedir(directory);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const std::string records = Base() + "/records";
  if (!IsRecordFileName(name.c_str())) {
    Check(name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
          name.size() > kLongestRecordName);
    return 0;
  }
  FILE* file = CreateRecordFile(records, name.c_str(), 1920, 1080);
  Check(file != nullptr);
  fclose(file);
  Check(Entries(Base()) == std::vector<std::string>{"records"});
  Check(Entries(records) == std::vector<std::string>{name});
  struct stat status;
  Check(lstat((records + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size == off_t(kRecordHeaderSize));
  Check(unlink((records + "/" + name).c_str()) == 0);
  return 0;
}
