/*
 * Makes and removes a test's folder through mkdtemp, which picks an unused name, and reads and
 * writes whole files in binary.
 */
#include "common/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir(TempDirPlace place) {
  std::string pattern = "/dev/shm/encoder-test-XXXXXX";
  // For kDisk the test stops before mkdtemp, so /dev/shm is not touched; a failure there moves
  // kMemory to the system's folder, with a new pattern.
  if (place == TempDirPlace::kDisk || !mkdtemp(pattern.data())) {
    pattern = (std::filesystem::temp_directory_path() / "encoder-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code keeps the destructor from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

bool WriteWholeFile(const std::string& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
  return bool(file);
}
