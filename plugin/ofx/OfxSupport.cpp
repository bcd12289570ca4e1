/*
 * Host statuses are turned into C++ exceptions here, and host services into small wrappers.
 * SetHostSuites fills one process-wide suite table, which the property calls, the mutex and the
 * thread split look up again at each use, so it has to run before them. Failed statuses pass
 * through ThrowStatus, which logs them with the thread's current action, set by ActionScope, and
 * then throws. A missing property suite throws, whereas a missing thread suite means an idle
 * mutex, one CPU and bands run on the calling thread.
 */
#include "plugin/ofx/OfxSupport.h"

#include <mutex>
#include <new>
#include <set>

#include "plugin/PluginLog.h"

namespace quorofx {

using quorplug::LogPrint;
using quorplug::LogTimer;

// The table is built on the first call, so it is ready even for code that runs during static
// initialisation. Callers get the shared object itself, and no lock guards its fields.
HostSuites& Suites() {
  static HostSuites suites;
  return suites;
}

void SetHostSuites(OfxHost* host) {
  HostSuites& s = Suites();
  // Clearing first means that a null host, or one without fetchSuite, leaves every suite null
  // instead of keeping pointers from an earlier host.
  s = HostSuites{};
  s.host = host;
  if (!host || !host->fetchSuite) return;
  s.property = static_cast<const OfxPropertySuiteV1*>(host->fetchSuite(host->host, kOfxPropertySuite, 1));
  s.effect = static_cast<const OfxImageEffectSuiteV1*>(host->fetchSuite(host->host, kOfxImageEffectSuite, 1));
  s.param = static_cast<const OfxParameterSuiteV1*>(host->fetchSuite(host->host, kOfxParameterSuite, 1));
  s.thread = static_cast<const OfxMultiThreadSuiteV1*>(host->fetchSuite(host->host, kOfxMultiThreadSuite, 1));
  s.memory = static_cast<const OfxMemorySuiteV1*>(host->fetchSuite(host->host, kOfxMemorySuite, 1));
  s.message = static_cast<const OfxMessageSuiteV1*>(host->fetchSuite(host->host, kOfxMessageSuite, 1));
}

void RequireSuites() {
  const HostSuites& s = Suites();
  // The thread, memory and message suites are not demanded; the thread wrappers below have
  // fallbacks of their own.
  if (!s.property || !s.effect || !s.param) ThrowSuiteStatus(kOfxStatErrMissingHostFeature);
}

const char* StatusName(OfxStatus status) {
  switch (status) {
    case kOfxStatOK: return "kOfxStatOK";
    case kOfxStatFailed: return "kOfxStatFailed";
    case kOfxStatErrFatal: return "kOfxStatErrFatal";
    case kOfxStatErrUnknown: return "kOfxStatErrUnknown";
    case kOfxStatErrMissingHostFeature: return "kOfxStatErrMissingHostFeature";
    case kOfxStatErrUnsupported: return "kOfxStatErrUnsupported";
    case kOfxStatErrExists: return "kOfxStatErrExists";
    case kOfxStatErrFormat: return "kOfxStatErrFormat";
    case kOfxStatErrMemory: return "kOfxStatErrMemory";
    case kOfxStatErrBadHandle: return "kOfxStatErrBadHandle";
    case kOfxStatErrBadIndex: return "kOfxStatErrBadIndex";
    case kOfxStatErrValue: return "kOfxStatErrValue";
    case kOfxStatReplyYes: return "kOfxStatReplyYes";
    case kOfxStatReplyNo: return "kOfxStatReplyNo";
    case kOfxStatReplyDefault: return "kOfxStatReplyDefault";
    case kOfxStatErrImageFormat: return "kOfxStatErrImageFormat";
    default: return "UNKNOWN STATUS CODE";
  }
}

namespace {

// Kept per thread so that actions running at the same time each log their own name. Only the
// pointer is stored, so the text must outlive its ActionScope.
thread_local const char* t_action = nullptr;

// What failed, for the exception line: " (call name, action)", " (call name)", " (action)" or
// nothing.
std::string FailureContext(const char* call, const char* name) {
  std::string what;
  // A null name is replaced because appending a null pointer to a std::string is undefined.
  if (call) what = std::string(call) + " " + (name ? name : "(null)");
  if (t_action) what += (what.empty() ? "" : ", ") + std::string(t_action);
  return what.empty() ? what : " (" + what + ")";
}

// The one place that decides which statuses are failures. The three replies are answers, so they
// return like OK, and a caller that needs to tell them apart has to look at the status itself.
void ThrowStatus(OfxStatus status, const char* call, const char* name) {
  switch (status) {
    case kOfxStatOK:
    case kOfxStatReplyYes:
    case kOfxStatReplyNo:
    case kOfxStatReplyDefault:
      return;
    case kOfxStatErrMemory:
      LogPrint(5, LogTimer(), "OFXS", "EXCEPTION kOfxStatErrMemory%s", FailureContext(call, name).c_str());
      // An allocation failure in the host thus reaches the same handlers as a failed C++
      // allocation; it is not an OfxError.
      throw std::bad_alloc();
    default:
      LogPrint(5, LogTimer(), "OFXS", "EXCEPTION %s%s", StatusName(status), FailureContext(call, name).c_str());
      throw OfxError{status};
  }
}

}  // namespace

void ThrowSuiteStatus(OfxStatus status) { ThrowStatus(status, nullptr, nullptr); }

// The previous name is kept because actions can nest: if "describe" is running and "render" opens
// inside it, the end of the inner scope brings "describe" back, also when an exception ends it.
ActionScope::ActionScope(const char* action) : previous_(t_action) { t_action = action; }

ActionScope::~ActionScope() { t_action = previous_; }

namespace {
const OfxPropertySuiteV1& PropSuite() {
  const OfxPropertySuiteV1* suite = Suites().property;
  // Thrown directly, so unlike a failed property call this leaves no log line.
  if (!suite) throw OfxError{kOfxStatErrMissingHostFeature};
  return *suite;
}
}  // namespace

int Props::Int(const char* name, int index) const {
  int value = 0;
  // A reply status passes ThrowStatus, so the result is then the initial 0 unless the host wrote a
  // value.
  ThrowStatus(PropSuite().propGetInt(handle_, name, index, &value), "propGetInt", name);
  return value;
}

int Props::IntOr(const char* name, int fallback) const {
  int value = 0;
  // Any status but OK selects the fallback, without logging or throwing; a missing property suite
  // still throws.
  return PropSuite().propGetInt(handle_, name, 0, &value) == kOfxStatOK ? value : fallback;
}

double Props::Double(const char* name, int index) const {
  double value = 0;
  ThrowStatus(PropSuite().propGetDouble(handle_, name, index, &value), "propGetDouble", name);
  return value;
}

double Props::DoubleOr(const char* name, int fallback, int index) const {
  double value = 0;
  return PropSuite().propGetDouble(handle_, name, index, &value) == kOfxStatOK ? value : fallback;
}

std::string Props::String(const char* name, int index) const {
  char* value = nullptr;
  ThrowStatus(PropSuite().propGetString(handle_, name, index, &value), "propGetString", name);
  // A host may report OK and yet give no string. That becomes kOfxStatErrValue, since building a
  // std::string from null is undefined.
  if (!value) ThrowStatus(kOfxStatErrValue, "propGetString", name);
  // The return copies the text, so callers do not depend on how long the host keeps its buffer.
  return value;
}

std::string Props::StringOr(const char* name, const char* fallback) const {
  char* value = nullptr;
  if (PropSuite().propGetString(handle_, name, 0, &value) != kOfxStatOK || !value) return fallback;
  return value;
}

void* Props::Pointer(const char* name, int index) const {
  void* value = nullptr;
  ThrowStatus(PropSuite().propGetPointer(handle_, name, index, &value), "propGetPointer", name);
  return value;
}

void* Props::PointerOr(const char* name) const {
  void* value = nullptr;
  // Null can mean an absent property, a failed read or a stored null; callers cannot tell these
  // apart.
  return PropSuite().propGetPointer(handle_, name, 0, &value) == kOfxStatOK ? value : nullptr;
}

int Props::Dimension(const char* name) const {
  int count = 0;
  ThrowStatus(PropSuite().propGetDimension(handle_, name, &count), "propGetDimension", name);
  return count;
}

void Props::SetInt(const char* name, int value, int index) const {
  ThrowStatus(PropSuite().propSetInt(handle_, name, index, value), "propSetInt", name);
}

void Props::SetDouble(const char* name, double value, int index) const {
  ThrowStatus(PropSuite().propSetDouble(handle_, name, index, value), "propSetDouble", name);
}

void Props::SetString(const char* name, const char* value, int index) const {
  ThrowStatus(PropSuite().propSetString(handle_, name, index, value), "propSetString", name);
}

void Props::SetPointer(const char* name, void* value, int index) const {
  ThrowStatus(PropSuite().propSetPointer(handle_, name, index, value), "propSetPointer", name);
}

namespace {
// An optional write's status: OK true, the host's kOfxStatErrUnknown false (logged at the first
// time for the name), anything else thrown.
bool OptionalWritten(const char* call, const char* name, OfxStatus status) {
  // Only kOfxStatErrUnknown counts as a property the host lacks. A bad handle or value still
  // throws, so real mistakes are not hidden as optional.
  if (status != kOfxStatErrUnknown) {
    ThrowStatus(status, call, name);
    return true;
  }
  static std::mutex mutex;
  static std::set<std::string> logged;
  bool first = false;
  {
    std::lock_guard<std::mutex> hold(mutex);
    // insert reports true just for the first arrival of a name, so two threads that miss the same
    // property together give one log line. The lock is released before logging.
    first = logged.insert(name).second;
  }
  if (first) LogPrint(4, LogTimer(), "OFXS", "Host lacks property %s, left out", name);
  return false;
}
}  // namespace

bool Props::SetOptionalInt(const char* name, int value, int index) const {
  return OptionalWritten("propSetInt", name, PropSuite().propSetInt(handle_, name, index, value));
}

bool Props::SetOptionalString(const char* name, const char* value, int index) const {
  return OptionalWritten("propSetString", name, PropSuite().propSetString(handle_, name, index, value));
}

KitMutex::KitMutex(int lockCount) {
  const OfxMultiThreadSuiteV1* suite = Suites().thread;
  // Starting from a reply status lets a missing thread suite pass the final ThrowSuiteStatus: the
  // failure is logged, but construction succeeds with a null handle.
  OfxStatus status = kOfxStatReplyDefault;
  if (suite && suite->mutexCreate) {
    status = suite->mutexCreate(&handle_, lockCount);
    // With a handle the status alone decides. Without one the failure is logged below, and an
    // error status throws while OK or a reply leaves a mutex that does nothing.
    if (handle_) {
      ThrowSuiteStatus(status);
      return;
    }
  }
  LogPrint(5, LogTimer(), "ofMT", "Mutex creation FAILs");
  ThrowSuiteStatus(status);
}

KitMutex::~KitMutex() {
  const OfxMultiThreadSuiteV1* suite = Suites().thread;
  if (handle_ && suite && suite->mutexDestroy) suite->mutexDestroy(handle_);
}

void KitMutex::Lock() {
  const OfxMultiThreadSuiteV1* suite = Suites().thread;
  if (handle_ && suite && suite->mutexLock) suite->mutexLock(handle_);
}

void KitMutex::Unlock() {
  const OfxMultiThreadSuiteV1* suite = Suites().thread;
  if (handle_ && suite && suite->mutexUnLock) suite->mutexUnLock(handle_);
}

unsigned NumCpus() {
  const OfxMultiThreadSuiteV1* suite = Suites().thread;
  unsigned n = 1;
  // A failed query or a count of 0 becomes 1, so callers can divide by the result or use it as a
  // thread count.
  if (!suite || !suite->multiThreadNumCPUs || suite->multiThreadNumCPUs(&n) != kOfxStatOK || n == 0) return 1;
  return n;
}

namespace {
// Carries the band function through the host's void pointer. It lives on MultiThread's stack,
// which works because the OpenFX call returns only after its threads have finished.
struct BandCall {
  const std::function<void(unsigned, unsigned)>* band;
};
OfxStatus RunBand(unsigned index, unsigned count, void* arg) {
  try {
    (*static_cast<BandCall*>(arg)->band)(index, count);
    return kOfxStatOK;
  } catch (...) {
    // An exception must not unwind through the host's C code. Its type and message are lost here;
    // only kOfxStatFailed goes back.
    return kOfxStatFailed;
  }
}
}  // namespace

void MultiThread(unsigned count, const std::function<void(unsigned, unsigned)>& band) {
  if (count == 0) count = 1;
  const OfxMultiThreadSuiteV1* suite = Suites().thread;
  BandCall call{&band};
  if (count == 1 || !suite || !suite->multiThread) {
    // Each band still gets the full count, so the rows divide just as they would on host threads.
    // Here an exception reaches the caller unchanged and skips the remaining bands.
    for (unsigned i = 0; i < count; ++i) band(i, count);
    return;
  }
  ThrowSuiteStatus(suite->multiThread(RunBand, count, &call));
}

void RowBand(int y1, int y2, unsigned index, unsigned count, int* b1, int* b2) {
  // The 64-bit product keeps rows * index from overflowing int. Each band ends where the next
  // begins, so there are no gaps or overlaps: 10 rows from 0 in 4 bands give [0,2), [2,5), [5,7)
  // and [7,10). count must not be 0.
  const int64_t rows = int64_t(y2) - y1;
  *b1 = int(y1 + rows * index / count);
  *b2 = int(y1 + rows * (index + 1) / count);
}

}  // namespace quorofx
