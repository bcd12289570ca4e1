// Replacing a file as a whole. The new content goes into a temporary file beside the old one,
// is flushed to the disk and renamed over it, then the folder is flushed: whoever reads the file,
// and whatever a crash or a kill leaves, sees the old content or the new one, never a mix.
//
// The new file keeps the old one's mode and owner (a store that cannot keep them fails), a file
// the process may not write is not replaced, and a path that is a symbolic link keeps the link:
// the file it points to is replaced. A replacement
// that fails anywhere leaves the old file untouched and removes its temporary file.
#pragma once

#include <climits>
#include <cstddef>
#include <sys/types.h>

class CXmlFileReplacement {
 public:
  // Nothing happens before Open.
  explicit CXmlFileReplacement(const char* path);
  // Removes the temporary file unless the replacement was committed.
  ~CXmlFileReplacement();
  CXmlFileReplacement(const CXmlFileReplacement&) = delete;
  CXmlFileReplacement& operator=(const CXmlFileReplacement&) = delete;

  // Creates the temporary file; false (logged) when it cannot be made.
  bool Open();
  // Appends to the new content; a failure is remembered and reported by Commit.
  void Write(const char* bytes, size_t length);
  // Flushes the new content, gives it the old file's mode and owner and renames it over the
  // file; true once the file is replaced, false (logged) when the old file stays.
  bool Commit();

  // Removes the temporary files that replacements of the path (links followed) left behind when
  // their process was killed: files named as Open names them ("<file>.tmp-<pid>-<n>"), regular,
  // of another process that no longer runs, last written before this process started. Returns
  // how many were removed; each is logged.
  static int RemoveStale(const char* path);

 private:
  bool KeepOwnerAndMode();
  void FlushFolder() const;
  void Discard();

  const char* path_;           // as the caller named it, for the log
  char target_[PATH_MAX] = "";  // the file replaced, links followed
  char temporary_[PATH_MAX] = "";
  int descriptor_ = -1;
  int error_ = 0;  // errno of the first failed write
  bool existed_ = false;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
};
