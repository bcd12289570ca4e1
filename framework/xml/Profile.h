// The settings accessor: every part of the program reads and writes its settings through a
// CProfSect, a view of one section of a settings store with an optional key prefix.
#pragma once

#include <atomic>
#include <cstddef>

// A settings store. Keys live in sections; values are texts.
class CProfile {
 public:
  virtual ~CProfile() = default;
  // Writes (a null value removes the key) and stores; 1 when the store took the request.
  virtual int SetString(const char* section, const char* key, const char* value) = 0;
  // Copies the value, or the default when the key is absent, bounded to size; returns the full
  // length of what it found, 0 on a request error.
  virtual int GetString(const char* section, const char* key, const char* defaultValue, char* output,
                        size_t size) = 0;
  virtual int GetInt(const char* section, const char* key, int defaultValue) = 0;
  virtual double GetDouble(const char* section, const char* key, double defaultValue) = 0;
  // The section a view uses when it names none.
  virtual const char* SectionName() const { return ""; }
  // The store holds secrets from now on: its files give others (neither owner nor group) no
  // access, now and at every later store. Stores without files ignore it.
  virtual void DenyOthers() {}
  // A settings batch: from BeginBatch to the matching EndBatch the calling thread holds the
  // store's lock, so other threads read all old or all new values; writes change the values at
  // once and reach the file once, when the outermost batch ends. Batches nest. Stores without
  // files have nothing to gather.
  virtual void BeginBatch() {}
  virtual void EndBatch() {}
};

// Integer and double reads on top of a store's GetString, for every store alike: the value read
// with base detection ("0x" hexadecimal, a leading "0" octal, else decimal) or as a decimal
// floating-point number. An absent key gives the default silently; an empty value, one with any
// character after the number (a blank too), one longer than 31 characters and, for an integer,
// a number outside 32 bits (never its low 32 bits) give the default. Each value that is not used
// as written (a hexadecimal or octal number too) is said once (SettingNotes.h, tag "PROF").
int ProfileReadInt(CProfile& profile, const char* section, const char* key, int defaultValue);
double ProfileReadDouble(CProfile& profile, const char* section, const char* key,
                         double defaultValue);

class CProfSect {
 public:
  // A view without a store.
  constexpr CProfSect() = default;
  // A view of the section (the store's own when null) with an optional key prefix; without a
  // store every read gives its default and every write does nothing.
  explicit CProfSect(CProfile* profile, const char* section = nullptr,
                     const char* prefix = nullptr);
  virtual ~CProfSect();
  CProfSect(const CProfSect&) = delete;
  CProfSect& operator=(const CProfSect&) = delete;

  // Points the view at another store (or none), with a new section and prefix. Threads reading
  // through the view meanwhile finish with the old ones, which stay until the view ends.
  void Attach(CProfile* profile, const char* section, const char* prefix);

  // Fills the output (at most size - 1 characters, terminated) with the value or the default.
  char* GetString(const char* key, char* output, const char* defaultValue, size_t size);
  // As GetString; returns the full length of the value or the default, so that a caller learns
  // when the output holds less than that; 0 on a request error.
  size_t ReadString(const char* key, char* output, const char* defaultValue, size_t size);
  // Writes and stores at once; a null value removes the key.
  void SetString(const char* key, const char* value);
  int GetInt(const char* key, int defaultValue);
  void SetInt(const char* key, int value);
  double GetDouble(const char* key, double defaultValue);

  // See CProfile::DenyOthers; nothing without a store.
  void DenyOthers();

  bool HasProfile() const;
  // The store the view now uses; null without one.
  CProfile* Profile() const;
  const char* Section() const;
  const char* Prefix() const;

 private:
  // What the view reads and writes through; never changed once published.
  struct Binding {
    CProfile* profile;
    char* section;
    char* prefix;
    Binding* replaced;  // the binding it took the place of, kept alive
  };

  // Where one request goes: the store, the section and the full key (prefix, then key).
  struct Request {
    CProfile* profile = nullptr;
    const char* section = nullptr;
    const char* key = nullptr;
    char buffer[1024];  // the joined key, cut to its size
  };
  // False without a store.
  bool Resolve(const char* key, Request& request) const;

  std::atomic<Binding*> binding_{nullptr};
};

// A settings batch on the store a view uses as it begins (see CProfile::BeginBatch): a change
// of several keys reaches settings.xml in one store. It takes no other lock, so it must not wrap
// calls that take MainLock or wait for other threads.
class CProfBatch {
 public:
  explicit CProfBatch(CProfSect& view);
  ~CProfBatch();
  CProfBatch(const CProfBatch&) = delete;
  CProfBatch& operator=(const CProfBatch&) = delete;

 private:
  CProfile* profile_;
};

// The program-wide accessor of the section "KV_HD_ENCODER" of settings.xml; a view without a
// store until the profile is opened and again after it is closed. It is never destroyed, so that
// threads still reading settings while the process exits find it whole.
extern CProfSect& g_ProfSect;
