// A folder of the fuzz program's own for the files its inputs become: made at the first call
// (/dev/shm/<name>_XXXXXX, in memory) and removed with everything in it when the program exits
// normally, as libFuzzer's bounded runs do, so that runs leave nothing behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_scratch {

// Never freed: the exit handler reads it after the program's static objects may be gone.
inline std::string* g_folder = nullptr;

inline void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(*g_folder, ignored);
}

}  // namespace fuzz_scratch

// The fuzz programs run their inputs on one thread.
inline const std::string& FuzzScratchFolder(const char* name) {
  if (!fuzz_scratch::g_folder) {
    auto* folder = new std::string(std::string("/dev/shm/") + name + "_XXXXXX");
    if (!mkdtemp(folder->data())) std::abort();
    fuzz_scratch::g_folder = folder;
    std::atexit(fuzz_scratch::RemoveFolder);
  }
  return *fuzz_scratch::g_folder;
}
