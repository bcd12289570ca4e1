// The settings profile: a settings store on an XML file (settings.xml), a key being an attribute
// of a section element below the root. Every change replaces the whole file at once; a second
// copy beside it (the file path followed by ".bak") is written at every load, reload, backup and
// close, but only from a document whose file passed the load check, and takes the place of a
// damaged, missing or empty file at load. Nothing is written over a file that did not load as
// settings before its bytes are kept in the file's path followed by ".damaged" (the newest damage
// only); a file that holds no settings (no XML document at all, or another kind of XML document:
// a text, a build file, a picture, a web page; see XmlSettingsText.h), or cannot be read, is
// never written over: a path given by mistake. The profile then loads no document.
//
// Inside a settings batch (CProfBatch) writes change the document and the file is replaced once,
// when the outermost batch ends; the batch holds the mutex throughout.
//
// One recursive mutex guards the document through every read and every store, so reads wait
// while a write reaches the disk. Keys are cut to 63 characters, and blanks, ASCII control
// characters and punctuation other than '-', '.', ':' and '_' become '_', on writes and reads
// alike, so that a value reads back under the key it was written with.
//
// The program-wide profile behind g_ProfSect is opened once by ProfileOpen and ended by
// ProfileClose, which stores it, closes it for good and leaves g_ProfSect a view without a
// store. The closed profile is never freed: threads may still be reading through it (at exit
// they always may), and a closed profile answers them with defaults.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/xml/Profile.h"
#include "framework/xml/XmlRecords.h"

class CXmlDoc;

// Longest file path of a profile.
constexpr size_t kProfilePathLength = 4095;

class XmlProfile : public CProfile {
 public:
  // A profile of the file (at most kProfilePathLength characters) without a document yet; the
  // section is the section path of every key (none: the root). applyLayout lays out the whole
  // tree (indent width 1, attributes on the tag's line) after every load.
  XmlProfile(const char* filePath, const char* section, bool applyLayout);
  // Closes the document with storing.
  ~XmlProfile() override;
  XmlProfile(const XmlProfile&) = delete;
  XmlProfile& operator=(const XmlProfile&) = delete;

  // Writes (a null value removes the key) and stores the file at once. 1 when a document is
  // loaded (whatever the store gave), 0 without a document or key, and 0 with nothing written
  // when the key or the value is not valid UTF-8 or holds a control character other than tab,
  // LF and CR (a settings file could not hold it).
  int SetString(const char* section, const char* key, const char* value) override;
  // The value or the default, bounded to the output (see CProfile); 0 without key or output.
  int GetString(const char* section, const char* key, const char* defaultValue, char* output,
                size_t size) override;
  int GetInt(const char* section, const char* key, int defaultValue) override;
  double GetDouble(const char* section, const char* key, double defaultValue) override;
  const char* SectionName() const override { return section_ ? section_ : ""; }
  // Takes every permission for others from the file and the backup, now and after every store
  // (a missing file is first made without them, so no store ever leaves it open to others).
  void DenyOthers() override;
  void BeginBatch() override;
  void EndBatch() override;

  // Reads the file. A write-protected file leaves the profile without a document (reads give
  // defaults, writes nothing) until the next load; so does a file or backup that cannot be read
  // or holds no settings (Refused), and a damaged file whose bytes could not be kept. The
  // bytes of a damaged file (or backup) are first kept beside it, in the path followed by
  // ".damaged" (the newest damage only). A damaged file, and a missing or empty one, is restored
  // from a sound backup that holds settings. A sound document is then backed up. A closed
  // profile loads nothing.
  void Load();
  // The last load found the file or its backup unreadable or holding no settings.
  bool Refused();
  // Stores the document to the file when asked, backs it up and drops it.
  void Unload(bool store);
  // Unload and Load under one hold of the mutex; while the file or its backup holds no settings
  // (or cannot be read), neither: the document held stays. No store ever writes over such a
  // file.
  void Reload(bool store);
  // Stores the document to the backup path; false without a document whose file passed the
  // load check, or when the store failed.
  bool Backup();
  // Unloads with storing and closes the profile for good: reads give their defaults, writes 0.
  void Close();

  bool HasDocument();
  // How often the settings file has been replaced since the profile was made.
  uint64_t StoreCount() const { return stores_.load(); }
  const char* FilePath() const { return filePath_; }
  const char* BackupPath() const { return backupPath_; }

 private:
  // Stores to the backup path, logging the outcome, unless the document's file failed the load
  // check or the store would put an empty document over a backup that holds settings.
  bool WriteBackup();
  // The backup loaded, when it is sound and holds settings; else null.
  CXmlDoc* LoadRestorableBackup();
  // Replaces the settings file with the document (under the mutex); true when it was stored.
  bool StoreFile(CXmlDoc* document);
  // Keeps the bytes of a file that did not load as settings in the path followed by ".damaged",
  // as private as the file; false (logged) when they could not be kept.
  bool KeepAside(const char* path, const std::vector<char>& bytes);

  char backupPath_[kProfilePathLength + 5];
  char filePath_[kProfilePathLength + 1];
  char* section_;
  CXmlDoc* document_ = nullptr;
  bool documentChecked_ = false;  // the document's file passed the load check (under the mutex)
  bool closed_ = false;           // under the mutex
  bool refused_ = false;          // under the mutex
  bool othersDenied_ = false;     // under the mutex
  int batchDepth_ = 0;            // open batches, all on the thread holding the mutex
  bool batchChanged_ = false;     // a write inside the batch awaits its store (under the mutex)
  std::atomic<uint64_t> stores_{0};
  pthread_mutex_t mutex_;
  CXmlLayout layout_ = {1, 0, 1};
  uint8_t applyLayout_;
};

// Opens the program-wide profile of the file folder + fileName ("settings.xml" when null; the
// folder ends with '/') and makes g_ProfSect a view of its section. Only the first call after
// start or after ProfileClose does anything. With folder, file name and section all null,
// g_ProfSect stays a view without a store. ProfileClose is registered to run at exit. False when
// the file or its backup could not be read or holds no settings: the profile then has no
// document and nothing is written; a program should not go on with a path given by mistake.
bool ProfileOpen(const char* folder, const char* fileName, const char* section, int layout);
// Closes the document (storing it first when store is set; backed up either way) and loads the
// file again, for instance after another program changed it.
void ProfileReopen(int store);
// Stores the document to the backup file.
void ProfileBackup();
// Copies the file path of the open program-wide profile (bounded, terminated); 0 when none is
// open or the buffer cannot hold it, else 1.
int ProfileFilePath(char* buffer, size_t size);
// Stores, backs up and closes the profile; g_ProfSect becomes a view without a store. Threads
// still using the profile meanwhile are served, and after it with defaults.
void ProfileClose();
