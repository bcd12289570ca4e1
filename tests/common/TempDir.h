// A fresh temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <string>

// Where a temporary folder lives: the system's temporary folder, or memory (/dev/shm, falling
// back to the former where it is missing) for tests that store files by the hundred, where
// flushing to a shared disk would only cost time.
enum class TempDirPlace { kDisk, kMemory };

class TempDir {
 public:
  explicit TempDir(TempDirPlace place = TempDirPlace::kDisk);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path of a file inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole contents of a file ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);
// Replaces a file's contents; false when it cannot be written.
bool WriteWholeFile(const std::string& path, const std::string& contents);
