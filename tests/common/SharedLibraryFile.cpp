/*
 * Takes the path from the loader's own link map and resolves it before dlclose, which may free the
 * map.
 */
#include "common/SharedLibraryFile.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

std::string SharedLibraryFile(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return {};
  link_map* map = nullptr;
  std::string file;
  char real[PATH_MAX];
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && realpath(map->l_name, real)) file = real;
  dlclose(handle);
  return file;
}
