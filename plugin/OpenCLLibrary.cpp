/*
 * Loads the OpenCL loader once and fills a table of its functions by name; the table is handed out
 * only when every lookup succeeded, otherwise callers get null and the stored reason.
 */
#include "plugin/OpenCLLibrary.h"

#include <dlfcn.h>

namespace quorplug {

namespace {

constexpr const char* kLoaderName = "libOpenCL.so.1";

struct LoadedApi {
  OpenCLApi api;
  bool complete = false;
  std::string why;
};

LoadedApi Load() {
  LoadedApi loaded;
  // Never unloaded: the loader's vendor libraries keep threads and callbacks of their own.
  void* library = dlopen(kLoaderName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) {
    const char* error = dlerror();
    loaded.why = std::string(kLoaderName) + " not loaded: " + (error ? error : "unknown error");
    return loaded;
  }
// Only the first missing function is recorded; an empty reason afterwards is what marks the table
// complete.
#define QUORVEL_OPENCL_LOOKUP(name)                                                           \
  loaded.api.name = reinterpret_cast<decltype(loaded.api.name)>(dlsym(library, #name));       \
  if (!loaded.api.name && loaded.why.empty()) loaded.why = std::string(kLoaderName) + " lacks " #name;
  QUORVEL_OPENCL_FUNCTIONS(QUORVEL_OPENCL_LOOKUP)
#undef QUORVEL_OPENCL_LOOKUP
  loaded.complete = loaded.why.empty();
  return loaded;
}

}  // namespace

const OpenCLApi* OpenCLLibrary(std::string* why) {
  // Initialised once even with concurrent first callers; a failed load is kept too and not
  // retried.
  static const LoadedApi loaded = Load();
  if (!loaded.complete) {
    if (why) *why = loaded.why;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace quorplug
