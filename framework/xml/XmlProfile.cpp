#include "framework/xml/XmlProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemLocks.h"
#include "framework/system/SystemMutexHold.h"
#include "framework/system/SystemProcess.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlEscape.h"
#include "framework/xml/XmlFileReplacement.h"
#include "framework/xml/XmlFileStore.h"
#include "framework/xml/XmlRender.h"
#include "framework/xml/XmlSettingsText.h"
#include "framework/xml/XmlTyped.h"

namespace {

// Keys are cut to this size with the terminator.
constexpr size_t kKeySize = 64;
// ASCII characters that a key may not hold besides control characters.
constexpr char kForbiddenKeyCharacters[] = " !\"#$%&'()*+,/;<=>?@[\\]^`{|}~";
constexpr int kAccessWritable = 4;

std::atomic<uint32_t> g_openOnce{0};
std::atomic<XmlProfile*> g_profile{nullptr};
std::once_flag g_closeAtExit;

bool IsForbiddenKeyCharacter(unsigned char c) {
  return c < 0x20 || c == 0x7F || (c < 0x80 && strchr(kForbiddenKeyCharacters, c));
}

// The key cut to 63 characters with every forbidden character replaced by '_', announced when
// warn is set. False for a missing or empty key.
bool NormaliseKey(const char* key, char (&clean)[kKeySize], bool warn) {
  if (!key || !*key) return false;
  strlcpy(clean, key, sizeof(clean));
  char first = 0;
  for (char* c = clean; *c; ++c) {
    if (!IsForbiddenKeyCharacter(static_cast<unsigned char>(*c))) continue;
    if (!first) first = *c;
    *c = '_';
  }
  if (first && warn) {
    SystemLog(LOG_WARNING, "PROF", "Forbidden symbol in XML key name - '%c' key name %s",
             first, key);
  }
  return true;
}

bool IsSound(const CXmlDoc& document) {
  return document.GetError(nullptr) == 0 && document.IsComplete();
}

// True when the document, stored, is a file that the next load takes whole as settings of the
// section. A file taken as settings may hold what the library writes back otherwise than it read
// it (an element named like a CDATA section, a comment that looks like a store mark); stored,
// it would be a file the next load finds damaged or refuses.
bool StoresAsSettings(CXmlDoc& document, const char* section) {
  CXmlTextBuilder text;
  if (!document.RenderAsStored(&text, 1)) return false;
  CXmlDoc reloaded;
  CXmlDoc::Open(&reloaded, text.Text(), kXmlLoadText);
  return IsSound(reloaded) && XmlIsSettingsText(text.Text(), text.Length(), section, nullptr, 0);
}

// A document that loaded whole and can be stored as settings.
bool IsSoundSettings(CXmlDoc& document, const char* section) {
  return IsSound(document) && StoresAsSettings(document, section);
}

// True for a document without any setting: a root without attributes, children or texts.
bool HoldsNothing(const CXmlDoc& document) {
  const CXmlElement* root = document.GetRoot();
  return !root || (root->GetAttrCount() == 0 && root->GetChildCount() == 0 &&
                   root->GetContentCount() == 0 && root->GetCDataCount() == 0);
}

CXmlDoc* OpenDocument(const char* path) {
  CXmlDoc* document = new (std::nothrow) CXmlDoc;
  if (document) {
    CXmlDoc::Open(document, path, kXmlLoadFile);
  } else {
    SystemLog(LOG_ERROR, "PROF", "Insufficient heap memory");
  }
  return document;
}

void FreeDocument(CXmlDoc*& document) {
  if (document) CXmlDoc::Close(document);
  delete document;
  document = nullptr;
}

// Takes the permissions of others from the file; a missing one is made empty without them when
// asked, so that the store replacing it keeps that mode.
void DenyOthersAccessTo(const char* path, bool makeMissing) {
  struct stat status;
  if (stat(path, &status) != 0) {
    if (errno != ENOENT || !makeMissing) return;
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (descriptor >= 0) close(descriptor);
    return;
  }
  if ((status.st_mode & S_IRWXO) == 0) return;
  if (chmod(path, status.st_mode & 07770) == 0) {
    SystemLog(LOG_INFO, "PROF", "Access of others to %s removed", path);
  } else {
    const int error = errno;
    SystemLog(LOG_ERROR, "PROF", "Can't remove access of others to %s err %i %s", path, error, strerror(error));
  }
}

// What a file holds before the profile loads it.
enum class FileContent { kMissing, kUnreadable, kRead };

FileContent ReadFileBytes(const char* path, std::vector<char>* bytes) {
  bytes->clear();
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return errno == ENOENT ? FileContent::kMissing : FileContent::kUnreadable;
  struct stat status;
  if (fstat(descriptor, &status) == 0 && status.st_size > 0) bytes->reserve(size_t(status.st_size));
  char block[65536];
  ssize_t got;
  while ((got = read(descriptor, block, sizeof(block))) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    bytes->insert(bytes->end(), block, block + got);
  }
  const int error = errno;
  close(descriptor);
  errno = error;
  return got == 0 ? FileContent::kRead : FileContent::kUnreadable;
}

// False, with the reason logged, for a file the profile may not write over because it cannot
// tell what it holds or it holds something else than settings of the section: no XML document
// (a text, a picture), or another XML document (a build file, an SVG picture, a web page): a
// path given by mistake.
bool MayWriteOver(const char* path, const char* section) {
  std::vector<char> bytes;
  const FileContent content = ReadFileBytes(path, &bytes);
  if (content == FileContent::kMissing) return true;
  if (content == FileContent::kUnreadable) {
    const int error = errno;
    SystemLog(LOG_ERROR, "PROF", "Can't read %s err %i %s: it is not written over", path, error, strerror(error));
    return false;
  }
  if (XmlClassifyStart(bytes.data(), bytes.size()) == XmlTextStart::kOther) {
    SystemLog(LOG_ERROR, "PROF", "%s is not a settings file (it does not begin with '<'): it is not written over",
              path);
    return false;
  }
  char found[160];
  if (XmlIsSettingsText(bytes.data(), bytes.size(), section, found, sizeof(found))) return true;
  SystemLog(LOG_ERROR, "PROF", "%s is not a settings file (it holds %s): it is not written over", path, found);
  return false;
}

// Gives a file the mode (a missing one is made empty with it), so that the replacement storing
// into it keeps that mode.
void GiveMode(const char* path, mode_t mode) {
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (descriptor >= 0) {
    close(descriptor);
  } else if (errno == EEXIST) {
    chmod(path, mode);
  }
}

// Stores never write over a file that holds no settings, whatever put it there since the load.
bool StoreDocument(CXmlDoc* document, const char* path, const char* section, bool othersDenied) {
  if (!MayWriteOver(path, section)) return false;
  if (othersDenied) DenyOthersAccessTo(path, true);
  const bool stored = document->Save(path, 1, kXmlOutputStream) == 1;
  if (othersDenied) DenyOthersAccessTo(path, false);  // a link that led nowhere, say
  return stored;
}

}  // namespace

XmlProfile::XmlProfile(const char* filePath, const char* section, bool applyLayout)
    : section_(XmlCopyText(section ? section : "")), applyLayout_(applyLayout ? 1 : 0) {
  strlcpy(filePath_, filePath ? filePath : "", sizeof(filePath_));
  slprintf(backupPath_, "%s.bak", filePath_);
  MutexInit(mutex_);
}

XmlProfile::~XmlProfile() {
  Unload(true);
  free(section_);
  pthread_mutex_destroy(&mutex_);
}

int XmlProfile::SetString(const char* section, const char* key, const char* value) {
  SystemMutexHold hold(&mutex_);
  if (!document_) return 0;
  char clean[kKeySize];
  if (!NormaliseKey(key, clean, true)) {
    SystemLog(LOG_ERROR, "PROF", "Empty XML key name, nothing written");
    return 0;
  }
  // The value is not logged: it may be a secret.
  if (!XmlIsDocumentText(clean) || !XmlIsDocumentText(value)) {
    SystemLog(LOG_ERROR, "PROF", "Value of %s holds control bytes or invalid UTF-8, nothing written",
              XmlIsDocumentText(clean) ? clean : "a key");
    return 0;
  }
  WriteXmlString(section ? section : "", clean, value, nullptr, document_);
  if (batchDepth_ > 0) {
    batchChanged_ = true;
  } else {
    StoreFile(document_);
  }
  return 1;
}

int XmlProfile::GetString(const char* section, const char* key, const char* defaultValue,
                          char* output, size_t size) {
  if (!output || !key) {
    SystemLog(LOG_ERROR, "PROF", "XML REQUEST ERROR !!! id or result=NULL!!!");
    return 0;
  }
  SystemMutexHold hold(&mutex_);
  const char* fallback = defaultValue ? defaultValue : "";
  char clean[kKeySize];
  if (!document_ || !NormaliseKey(key, clean, false)) {
    if (size > 0) strlcpy(output, fallback, size);
    return int(strlen(fallback));
  }
  return ReadXmlString(section ? section : "", clean, fallback, output, size, document_);
}

int XmlProfile::GetInt(const char* section, const char* key, int defaultValue) {
  SystemMutexHold hold(&mutex_);
  return ProfileReadInt(*this, section, key, defaultValue);
}

double XmlProfile::GetDouble(const char* section, const char* key, double defaultValue) {
  SystemMutexHold hold(&mutex_);
  return ProfileReadDouble(*this, section, key, defaultValue);
}

void XmlProfile::DenyOthers() {
  SystemMutexHold hold(&mutex_);
  othersDenied_ = true;
  DenyOthersAccessTo(filePath_, false);
  DenyOthersAccessTo(backupPath_, false);
}

void XmlProfile::BeginBatch() {
  pthread_mutex_lock(&mutex_);
  ++batchDepth_;
}

void XmlProfile::EndBatch() {
  if (--batchDepth_ == 0 && batchChanged_) {
    batchChanged_ = false;
    if (document_) StoreFile(document_);
  }
  pthread_mutex_unlock(&mutex_);
}

bool XmlProfile::StoreFile(CXmlDoc* document) {
  stores_.fetch_add(1);
  return StoreDocument(document, filePath_, section_, othersDenied_);
}

bool XmlProfile::HasDocument() {
  SystemMutexHold hold(&mutex_);
  return document_ != nullptr;
}

bool XmlProfile::Refused() {
  SystemMutexHold hold(&mutex_);
  return refused_;
}

void XmlProfile::Load() {
  SystemMutexHold hold(&mutex_);
  if (document_ || closed_) return;
  refused_ = false;
  const int access = GetAccessTo(filePath_);
  if (access != 0 && (access & kAccessWritable) == 0) {
    SystemLog(LOG_ERROR, "PROF", "Cant access to %s, write protected", filePath_);
    return;
  }
  SystemLog(LOG_INFO, "PROF", "Open XML %s", filePath_);
  CXmlFileReplacement::RemoveStale(filePath_);
  CXmlFileReplacement::RemoveStale(backupPath_);
  if (!MayWriteOver(filePath_, section_) || !MayWriteOver(backupPath_, section_)) {
    refused_ = true;
    return;
  }
  std::vector<char> bytes;
  const bool haveBytes = ReadFileBytes(filePath_, &bytes) == FileContent::kRead;
  document_ = OpenDocument(filePath_);
  if (!document_) return;
  const bool storable = StoresAsSettings(*document_, section_);
  const bool damaged = !IsSound(*document_) || !storable;
  if (damaged) SystemLog(LOG_ERROR, "PROF", "Corrupted XML, will rewritten");
  // The loader gives nothing for a short file, so a short one with markup did not load either.
  const bool unloaded = damaged || bytes.size() <= size_t(kXmlSmallestFile);
  if (haveBytes && unloaded && XmlClassifyStart(bytes.data(), bytes.size()) == XmlTextStart::kMarkup &&
      !KeepAside(filePath_, bytes)) {
    FreeDocument(document_);
    return;
  }
  bool sound = !damaged;
  if (damaged || HoldsNothing(*document_)) {
    CXmlDoc* backup = LoadRestorableBackup();
    if (backup) {
      if (!damaged) {
        SystemLog(LOG_WARNING, "PROF", "Settings file %s missing or empty", filePath_);
      }
      SystemLog(LOG_INFO, "PROF", "Restored from backup");
      if (applyLayout_) backup->ApplyLayout(&layout_);
      StoreFile(backup);
      FreeDocument(document_);
      document_ = backup;
      sound = true;
    }
  }
  if (!sound && !storable) {
    // The next store writes what was read, and the next start would not take that file as
    // settings. The damaged bytes were kept aside.
    SystemLog(LOG_WARNING, "PROF", "What could be read of %s does not store as settings: going on from the defaults",
              filePath_);
    delete document_->ResetRoot();
  }
  documentChecked_ = sound;
  WriteBackup();
  if (applyLayout_) document_->ApplyLayout(&layout_);
  SystemLog(LOG_INFO, "PROF", "Profile %s opened", filePath_);
}

CXmlDoc* XmlProfile::LoadRestorableBackup() {
  if (GetAccessTo(backupPath_) == 0) return nullptr;
  std::vector<char> bytes;
  const bool haveBytes = ReadFileBytes(backupPath_, &bytes) == FileContent::kRead;
  CXmlDoc* backup = OpenDocument(backupPath_);
  if (!backup) return nullptr;
  if (!IsSoundSettings(*backup, section_)) {
    // A later backup store writes over it (and could not, where its bytes cannot be kept: the
    // copy goes beside it, into the same folder).
    if (haveBytes && XmlClassifyStart(bytes.data(), bytes.size()) == XmlTextStart::kMarkup) {
      KeepAside(backupPath_, bytes);
    }
    FreeDocument(backup);
  } else if (HoldsNothing(*backup)) {
    FreeDocument(backup);
  }
  return backup;
}

bool XmlProfile::KeepAside(const char* path, const std::vector<char>& bytes) {
  char aside[kProfilePathLength + 13];
  slprintf(aside, "%s.damaged", path);
  struct stat status;
  mode_t mode = stat(path, &status) == 0 ? (status.st_mode & 0777) : 0600;
  if (othersDenied_) mode &= ~mode_t(S_IRWXO);
  // The copy is as private as the file it comes from: damaged settings may hold secrets.
  GiveMode(aside, mode);
  CXmlFileReplacement copy(aside);
  bool kept = copy.Open();
  if (kept) {
    copy.Write(bytes.data(), bytes.size());
    kept = copy.Commit();
  }
  if (kept) {
    SystemLog(LOG_WARNING, "PROF", "Damaged %s kept as %s", path, aside);
  } else {
    SystemLog(LOG_ERROR, "PROF", "Damaged %s could not be kept as %s: it is not written over", path, aside);
  }
  return kept;
}

bool XmlProfile::WriteBackup() {
  if (!documentChecked_) {
    if (GetAccessTo(backupPath_) != 0) {
      SystemLog(LOG_WARNING, "PROF", "Settings loaded damaged, %s kept", backupPath_);
    } else {
      SystemLog(LOG_WARNING, "PROF", "Settings loaded damaged, not backed up: %s not made", backupPath_);
    }
    return false;
  }
  if (HoldsNothing(*document_) && GetAccessTo(backupPath_) != 0) {
    // A damaged backup may still hold what a person can recover.
    CXmlDoc backup;
    CXmlDoc::Open(&backup, backupPath_, kXmlLoadFile);
    if (!IsSound(backup) || !HoldsNothing(backup)) {
      SystemLog(LOG_WARNING, "PROF", "Empty settings not written over %s", backupPath_);
      return false;
    }
  }
  // The store flushes the backup and its folder to the disk before it counts as done.
  const bool stored = StoreDocument(document_, backupPath_, section_, othersDenied_);
  if (stored) {
    SystemLog(LOG_INFO, "PROF", "BackUp XmlProfile complete");
  } else {
    SystemLog(LOG_ERROR, "PROF", "BackUp XmlProfile FAIL");
  }
  return stored;
}

void XmlProfile::Unload(bool store) {
  SystemMutexHold hold(&mutex_);
  if (!document_) return;
  bool stored = true;
  if (store) {
    SystemLog(LOG_INFO, "PROF", "Store before close");
    stored = StoreFile(document_);
  } else {
    SystemLog(LOG_WARNING, "PROF", "NO Store before close");
  }
  WriteBackup();
  FreeDocument(document_);
  documentChecked_ = false;
  batchChanged_ = false;  // stored above, or dropped as asked
  if (stored) {
    SystemLog(LOG_INFO, "PROF", "Close XmlProfile complete");
  } else {
    SystemLog(LOG_ERROR, "PROF", "Close XmlProfile FAIL");
  }
}

void XmlProfile::Reload(bool store) {
  SystemMutexHold hold(&mutex_);
  // A file that turned into something else while the settings were loaded is not loaded (nor
  // written over): the settings held stay in use.
  if (document_ && (!MayWriteOver(filePath_, section_) || !MayWriteOver(backupPath_, section_))) {
    SystemLog(LOG_ERROR, "PROF", "Settings of %s kept as they were loaded", filePath_);
    return;
  }
  Unload(store);
  Load();
}

bool XmlProfile::Backup() {
  SystemMutexHold hold(&mutex_);
  return document_ && WriteBackup();
}

void XmlProfile::Close() {
  SystemMutexHold hold(&mutex_);
  Unload(true);
  closed_ = true;
}

bool ProfileOpen(const char* folder, const char* fileName, const char* section, int layout) {
  uint32_t closed = 0;
  if (!g_openOnce.compare_exchange_strong(closed, 1)) return true;
  if (!folder && !fileName && !section) {
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
    return true;
  }
  std::call_once(g_closeAtExit, [] { SystemEmergencyCallRegister(ProfileClose); });
  char path[kProfilePathLength + 2];
  const int length = slprintf(path, "%s%s", folder ? folder : "", fileName ? fileName : "settings.xml");
  if (length < 0 || size_t(length) > kProfilePathLength) {
    SystemLog(LOG_ERROR, "PROF", "Settings path too long, no profile: %.80s...", path);
    g_openOnce.store(0);
    return true;
  }
  SystemLog(LOG_INFO, "PROF", "Init profile from file \"%s\" Section \"%s\" (HR%i)", path,
           section ? section : "", layout ? 1 : 0);
  XmlProfile* profile = new (std::nothrow) XmlProfile(path, section, layout != 0);
  if (!profile) {
    SystemLog(LOG_ERROR, "PROF", "Insufficient heap memory");
    g_openOnce.store(0);
    return true;
  }
  profile->Load();
  g_profile.store(profile);
  g_ProfSect.Attach(profile, nullptr, nullptr);
  return !profile->Refused();
}

void ProfileReopen(int store) {
  XmlProfile* profile = g_profile.load();
  if (profile) profile->Reload(store != 0);
}

void ProfileBackup() {
  XmlProfile* profile = g_profile.load();
  if (profile) profile->Backup();
}

int ProfileFilePath(char* buffer, size_t size) {
  const XmlProfile* profile = g_profile.load();
  if (!profile || !buffer || size == 0) return 0;
  return strlcpy(buffer, profile->FilePath(), size) < size ? 1 : 0;
}

void ProfileClose() {
  XmlProfile* profile = g_profile.exchange(nullptr);
  if (!profile) return;
  SystemLog(LOG_INFO, "PROF", "start %s", "ProfileClose");
  profile->Close();
  // The closed profile stays: another thread may be inside it or about to call it through the
  // view's old binding, and the process may be exiting around them.
  g_ProfSect.Attach(nullptr, nullptr, nullptr);
  g_openOnce.store(0);
  SystemLog(LOG_INFO, "PROF", "exit %s", "ProfileClose");
}
