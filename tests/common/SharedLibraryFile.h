// Where the dynamic loader finds a shared library: for tests that hide it from a program (by
// binding an empty file over it in the program's private mount namespace).
#pragma once

#include <string>

// The file the loader opens for the library name (the real file behind its symbolic links), the
// library loaded into this process to learn it; empty when it cannot be loaded.
std::string SharedLibraryFile(const char* name);
