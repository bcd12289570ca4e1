// A thin C++ layer over the OpenFX C interface for the effect: the host's suites, property
// reads that refuse what a host got wrong, the status exception, the kit mutex and the row-band
// split of the host's thread pool. A status other than OK from the host becomes an OfxError (via
// ThrowSuiteStatus) that the module's main entry turns back into a status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "plugin/ofx/OfxApi.h"

namespace quorofx {

struct OfxError {
  OfxStatus status;
};

// The host's suites, fetched when the host is set; any may be null.
struct HostSuites {
  OfxHost* host = nullptr;
  const OfxPropertySuiteV1* property = nullptr;
  const OfxImageEffectSuiteV1* effect = nullptr;
  const OfxParameterSuiteV1* param = nullptr;
  const OfxMultiThreadSuiteV1* thread = nullptr;
  const OfxMemorySuiteV1* memory = nullptr;
  const OfxMessageSuiteV1* message = nullptr;
};
HostSuites& Suites();
void SetHostSuites(OfxHost* host);
// Throws kOfxStatErrMissingHostFeature unless the property, effect and parameter suites exist.
void RequireSuites();

// The OpenFX name of a status ("UNKNOWN STATUS CODE" for others).
const char* StatusName(OfxStatus status);
// OK and the three replies return; kOfxStatErrMemory throws std::bad_alloc; every other status
// is logged ("OFXS") and thrown as OfxError. The line names the host action the thread runs
// ("EXCEPTION kOfxStatErrValue (render)"); a refused property call names the call and the
// property too ("EXCEPTION kOfxStatErrUnknown (propSetInt OfxImageEffectPropMultipleClipDepths,
// describe)"), so that a host's refusal is found from the log alone.
void ThrowSuiteStatus(OfxStatus status);

// Names the host action this thread runs (as "describe", "render") for the scope's life; the
// main entry opens one around each action.
class ActionScope {
 public:
  explicit ActionScope(const char* action);
  ~ActionScope();
  ActionScope(const ActionScope&) = delete;
  ActionScope& operator=(const ActionScope&) = delete;

 private:
  const char* previous_;
};

// Property reads and writes on one set; reads throw on a failed status (a missing property of a
// read with a default returns the default).
class Props {
 public:
  explicit Props(OfxPropertySetHandle handle) : handle_(handle) {}
  OfxPropertySetHandle Handle() const { return handle_; }
  int Int(const char* name, int index = 0) const;
  int IntOr(const char* name, int fallback) const;
  double Double(const char* name, int index = 0) const;
  double DoubleOr(const char* name, int fallback, int index = 0) const;
  std::string String(const char* name, int index = 0) const;
  std::string StringOr(const char* name, const char* fallback) const;
  void* Pointer(const char* name, int index = 0) const;
  void* PointerOr(const char* name) const;
  int Dimension(const char* name) const;
  void SetInt(const char* name, int value, int index = 0) const;
  void SetDouble(const char* name, double value, int index = 0) const;
  void SetString(const char* name, const char* value, int index = 0) const;
  void SetPointer(const char* name, void* value, int index = 0) const;
  // Writes of properties that came with later versions of the standard, which a host may lack:
  // its kOfxStatErrUnknown is logged once per name and the write left out (false); any other
  // failure throws as above.
  bool SetOptionalInt(const char* name, int value, int index = 0) const;
  bool SetOptionalString(const char* name, const char* value, int index = 0) const;

 private:
  OfxPropertySetHandle handle_;
};

// A mutex from the host's thread suite; without a suite or a handle it does nothing.
class KitMutex {
 public:
  explicit KitMutex(int lockCount = 0);
  ~KitMutex();
  KitMutex(const KitMutex&) = delete;
  KitMutex& operator=(const KitMutex&) = delete;
  void Lock();
  void Unlock();

 private:
  OfxMutexHandle handle_ = nullptr;
};

class KitMutexHold {
 public:
  explicit KitMutexHold(KitMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~KitMutexHold() { mutex_.Unlock(); }
  KitMutexHold(const KitMutexHold&) = delete;
  KitMutexHold& operator=(const KitMutexHold&) = delete;

 private:
  KitMutex& mutex_;
};

unsigned NumCpus();
// Runs band(index, count) on count host threads (or here, without a thread suite).
void MultiThread(unsigned count, const std::function<void(unsigned, unsigned)>& band);

// Splits rows [y1, y2) into count equal consecutive bands; band index gets [*b1, *b2).
void RowBand(int y1, int y2, unsigned index, unsigned count, int* b1, int* b2);

}  // namespace quorofx
