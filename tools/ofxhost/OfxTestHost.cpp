#include "tools/ofxhost/OfxTestHost.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

#ifdef OFXHOST_HAVE_OPENCL
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#endif

#include "TestClipPattern.h"

namespace ofxhost {

namespace {

Host* g_host = nullptr;

PropSet* P(OfxPropertySetHandle handle) { return reinterpret_cast<PropSet*>(handle); }
OfxPropertySetHandle H(PropSet* set) { return reinterpret_cast<OfxPropertySetHandle>(set); }
HostEffect* E(OfxImageEffectHandle handle) { return reinterpret_cast<HostEffect*>(handle); }
HostEffect* E(OfxParamSetHandle handle) { return reinterpret_cast<HostEffect*>(handle); }

// Property access shared by every typed get and set: the value of a name at an index.
template <typename T>
OfxStatus PropSet1(OfxPropertySetHandle handle, const char* name, int index, char type, T value,
                   std::vector<T> PropValue::*field) {
  if (!handle || !name || index < 0 || index > 64) return kOfxStatErrBadIndex;
  PropSet* set = P(handle);
  std::lock_guard<std::mutex> hold(set->mutex);
  PropValue& v = set->values[name];
  v.type = type;
  std::vector<T>& list = v.*field;
  if (list.size() <= size_t(index)) list.resize(size_t(index) + 1);
  list[size_t(index)] = value;
  return kOfxStatOK;
}

template <typename T>
OfxStatus PropGet1(OfxPropertySetHandle handle, const char* name, int index, char type, T* value,
                   std::vector<T> PropValue::*field) {
  if (!handle || !name || !value) return kOfxStatErrBadHandle;
  PropSet* set = P(handle);
  std::lock_guard<std::mutex> hold(set->mutex);
  const auto it = set->values.find(name);
  if (it == set->values.end()) return kOfxStatErrUnknown;
  if (it->second.type != type) return kOfxStatErrValue;
  const std::vector<T>& list = it->second.*field;
  if (index < 0 || size_t(index) >= list.size()) return kOfxStatErrBadIndex;
  *value = list[size_t(index)];
  return kOfxStatOK;
}

OfxStatus SetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) { return PropSet1<void*>(h, n, i, 'p', v, &PropValue::pointers); }
OfxStatus SetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
  return PropSet1<std::string>(h, n, i, 's', v ? v : "", &PropValue::strings);
}
OfxStatus SetDouble(OfxPropertySetHandle h, const char* n, int i, double v) { return PropSet1<double>(h, n, i, 'd', v, &PropValue::doubles); }
OfxStatus SetInt(OfxPropertySetHandle h, const char* n, int i, int v) { return PropSet1<int>(h, n, i, 'i', v, &PropValue::ints); }
OfxStatus SetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
  for (int i = 0; i < c; ++i) SetPointer(h, n, i, v[i]);
  return kOfxStatOK;
}
OfxStatus SetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
  for (int i = 0; i < c; ++i) SetString(h, n, i, v[i]);
  return kOfxStatOK;
}
OfxStatus SetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
  for (int i = 0; i < c; ++i) SetDouble(h, n, i, v[i]);
  return kOfxStatOK;
}
OfxStatus SetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
  for (int i = 0; i < c; ++i) SetInt(h, n, i, v[i]);
  return kOfxStatOK;
}
OfxStatus GetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) { return PropGet1<void*>(h, n, i, 'p', v, &PropValue::pointers); }
OfxStatus GetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
  if (!h || !n || !v) return kOfxStatErrBadHandle;
  PropSet* set = P(h);
  std::lock_guard<std::mutex> hold(set->mutex);
  const auto it = set->values.find(n);
  if (it == set->values.end()) return kOfxStatErrUnknown;
  if (it->second.type != 's') return kOfxStatErrValue;
  if (i < 0 || size_t(i) >= it->second.strings.size()) return kOfxStatErrBadIndex;
  *v = const_cast<char*>(it->second.strings[size_t(i)].c_str());
  return kOfxStatOK;
}
OfxStatus GetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) { return PropGet1<double>(h, n, i, 'd', v, &PropValue::doubles); }
OfxStatus GetInt(OfxPropertySetHandle h, const char* n, int i, int* v) { return PropGet1<int>(h, n, i, 'i', v, &PropValue::ints); }
OfxStatus GetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
  for (int i = 0; i < c; ++i) {
    if (OfxStatus s = GetPointer(h, n, i, &v[i]); s != kOfxStatOK) return s;
  }
  return kOfxStatOK;
}
OfxStatus GetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
  for (int i = 0; i < c; ++i) {
    if (OfxStatus s = GetString(h, n, i, &v[i]); s != kOfxStatOK) return s;
  }
  return kOfxStatOK;
}
OfxStatus GetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
  for (int i = 0; i < c; ++i) {
    if (OfxStatus s = GetDouble(h, n, i, &v[i]); s != kOfxStatOK) return s;
  }
  return kOfxStatOK;
}
OfxStatus GetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
  for (int i = 0; i < c; ++i) {
    if (OfxStatus s = GetInt(h, n, i, &v[i]); s != kOfxStatOK) return s;
  }
  return kOfxStatOK;
}
OfxStatus Reset(OfxPropertySetHandle h, const char* n) {
  if (!h || !n) return kOfxStatErrBadHandle;
  std::lock_guard<std::mutex> hold(P(h)->mutex);
  P(h)->values.erase(n);
  return kOfxStatOK;
}
OfxStatus Dimension(OfxPropertySetHandle h, const char* n, int* count) {
  if (!h || !n || !count) return kOfxStatErrBadHandle;
  std::lock_guard<std::mutex> hold(P(h)->mutex);
  const auto it = P(h)->values.find(n);
  if (it == P(h)->values.end()) return kOfxStatErrUnknown;
  const PropValue& v = it->second;
  *count = int(v.type == 'i' ? v.ints.size() : v.type == 'd' ? v.doubles.size() : v.type == 's' ? v.strings.size() : v.pointers.size());
  return kOfxStatOK;
}

const OfxPropertySuiteV1 kPropertySuite = {SetPointer,  SetString,  SetDouble,   SetInt,    SetPointerN, SetStringN,
                                           SetDoubleN,  SetIntN,    GetPointer,  GetString, GetDouble,   GetInt,
                                           GetPointerN, GetStringN, GetDoubleN,  GetIntN,   Reset,       Dimension};

OfxStatus EffectProps(OfxImageEffectHandle effect, OfxPropertySetHandle* props) {
  if (!effect || !props) return kOfxStatErrBadHandle;
  *props = H(&E(effect)->props);
  return kOfxStatOK;
}
OfxStatus EffectParams(OfxImageEffectHandle effect, OfxParamSetHandle* params) {
  if (!effect || !params) return kOfxStatErrBadHandle;
  *params = reinterpret_cast<OfxParamSetHandle>(effect);
  return kOfxStatOK;
}
OfxStatus ClipDefine(OfxImageEffectHandle effect, const char* name, OfxPropertySetHandle* props) {
  if (!effect || !name || !props) return kOfxStatErrBadHandle;
  auto& clip = E(effect)->clips[name];
  if (!clip) clip = std::make_unique<HostClip>();
  clip->props.SetString(kOfxPropName, name);
  *props = H(&clip->props);
  return kOfxStatOK;
}
OfxStatus ClipGetHandle(OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* clip, OfxPropertySetHandle* props) {
  if (!effect || !name || !clip) return kOfxStatErrBadHandle;
  const auto it = E(effect)->clips.find(name);
  if (it == E(effect)->clips.end()) return kOfxStatErrUnknown;
  *clip = reinterpret_cast<OfxImageClipHandle>(it->second.get());
  if (props) *props = H(&it->second->props);
  return kOfxStatOK;
}
OfxStatus ClipProps(OfxImageClipHandle clip, OfxPropertySetHandle* props) {
  if (!clip || !props) return kOfxStatErrBadHandle;
  *props = H(&reinterpret_cast<HostClip*>(clip)->props);
  return kOfxStatOK;
}
OfxStatus ClipGetImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD*, OfxPropertySetHandle* image) {
  if (!clip || !image) return kOfxStatErrBadHandle;
  *image = H(&g_host->FetchImage(reinterpret_cast<HostClip*>(clip), time)->props);
  return kOfxStatOK;
}
OfxStatus ClipReleaseImage(OfxPropertySetHandle image) {
  if (!image) return kOfxStatErrBadHandle;
  g_host->ReleaseImage(P(image));
  return kOfxStatOK;
}
OfxStatus ClipRod(OfxImageClipHandle clip, OfxTime, OfxRectD* bounds) {
  if (!clip || !bounds) return kOfxStatErrBadHandle;
  const OfxRectI& b = reinterpret_cast<HostClip*>(clip)->bounds;
  *bounds = {double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
  return kOfxStatOK;
}
int Abort(OfxImageEffectHandle) { return 0; }
OfxStatus MemAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) { return kOfxStatErrUnsupported; }
OfxStatus MemHandle(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }
OfxStatus MemLock(OfxImageMemoryHandle, void**) { return kOfxStatErrUnsupported; }

const OfxImageEffectSuiteV1 kEffectSuite = {EffectProps, EffectParams, ClipDefine, ClipGetHandle, ClipProps,
                                            ClipGetImage, ClipReleaseImage, ClipRod, Abort, MemAlloc,
                                            MemHandle, MemLock, MemHandle};

OfxStatus ParamDefine(OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* props) {
  if (!set || !type || !name) return kOfxStatErrBadHandle;
  HostEffect* effect = E(set);
  auto& param = effect->params[name];
  if (param) return kOfxStatErrExists;
  param = std::make_unique<HostParam>();
  param->type = type;
  param->props.SetString(kOfxPropType, type);
  param->props.SetString(kOfxPropName, name);
  effect->paramOrder.push_back(name);
  if (props) *props = H(&param->props);
  return kOfxStatOK;
}
OfxStatus ParamGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props) {
  if (!set || !name || !param) return kOfxStatErrBadHandle;
  const auto it = E(set)->params.find(name);
  if (it == E(set)->params.end()) return kOfxStatErrUnknown;
  *param = reinterpret_cast<OfxParamHandle>(it->second.get());
  if (props) *props = H(&it->second->props);
  return kOfxStatOK;
}
OfxStatus ParamSetProps(OfxParamSetHandle set, OfxPropertySetHandle* props) {
  if (!set || !props) return kOfxStatErrBadHandle;
  *props = H(&E(set)->paramSetProps);
  return kOfxStatOK;
}
OfxStatus ParamProps(OfxParamHandle param, OfxPropertySetHandle* props) {
  if (!param || !props) return kOfxStatErrBadHandle;
  *props = H(&reinterpret_cast<HostParam*>(param)->props);
  return kOfxStatOK;
}
OfxStatus ParamGetValue(OfxParamHandle param, ...) {
  if (!param) return kOfxStatErrBadHandle;
  HostParam* p = reinterpret_cast<HostParam*>(param);
  if (p->type != kOfxParamTypeBoolean) return kOfxStatErrUnsupported;
  va_list args;
  va_start(args, param);
  int* value = va_arg(args, int*);
  va_end(args);
  if (!value) return kOfxStatErrBadHandle;
  *value = p->value;
  return kOfxStatOK;
}
OfxStatus ParamGetValueAtTime(OfxParamHandle, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus ParamGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus ParamSetValue(OfxParamHandle, ...) { return kOfxStatErrUnsupported; }
OfxStatus ParamNumKeys(OfxParamHandle, unsigned int*) { return kOfxStatErrUnsupported; }
OfxStatus ParamKeyTime(OfxParamHandle, unsigned int, OfxTime*) { return kOfxStatErrUnsupported; }
OfxStatus ParamKeyIndex(OfxParamHandle, OfxTime, int, int*) { return kOfxStatErrUnsupported; }
OfxStatus ParamDeleteKey(OfxParamHandle, OfxTime) { return kOfxStatErrUnsupported; }
OfxStatus ParamDeleteAll(OfxParamHandle) { return kOfxStatErrUnsupported; }
OfxStatus ParamCopy(OfxParamHandle, OfxParamHandle, OfxTime, const void*) { return kOfxStatErrUnsupported; }
OfxStatus ParamEditBegin(OfxParamSetHandle, const char*) { return kOfxStatOK; }
OfxStatus ParamEditEnd(OfxParamSetHandle) { return kOfxStatOK; }

const OfxParameterSuiteV1 kParamSuite = {ParamDefine,    ParamGetHandle,      ParamSetProps,       ParamProps,
                                         ParamGetValue,  ParamGetValueAtTime, ParamGetValueAtTime, ParamGetIntegral,
                                         ParamSetValue,  ParamGetValueAtTime, ParamNumKeys,        ParamKeyTime,
                                         ParamKeyIndex,  ParamDeleteKey,      ParamDeleteAll,      ParamCopy,
                                         ParamEditBegin, ParamEditEnd};

std::atomic<bool> g_multiThreadFails{false};
thread_local unsigned t_threadIndex = 0;
thread_local int t_spawned = 0;

OfxStatus MultiThread(OfxThreadFunctionV1 func, unsigned n, void* arg) {
  if (!func || n == 0) return kOfxStatErrValue;
  if (g_multiThreadFails) return kOfxStatFailed;
  std::vector<std::thread> threads;
  std::vector<OfxStatus> results(n, kOfxStatOK);
  for (unsigned i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      t_threadIndex = i;
      t_spawned = 1;
      results[i] = func(i, n, arg);
    });
  }
  for (std::thread& t : threads) t.join();
  for (OfxStatus s : results) {
    if (s != kOfxStatOK) return s;
  }
  return kOfxStatOK;
}
OfxStatus NumCpus(unsigned* n) {
  if (!n) return kOfxStatErrBadHandle;
  *n = std::max(1u, std::thread::hardware_concurrency());
  return kOfxStatOK;
}
OfxStatus ThreadIndex(unsigned* index) {
  if (!index) return kOfxStatErrBadHandle;
  *index = t_threadIndex;
  return kOfxStatOK;
}
int IsSpawned() { return t_spawned; }
OfxStatus MutexCreate(OfxMutexHandle* mutex, int lockCount) {
  if (!mutex) return kOfxStatErrBadHandle;
  auto* m = new std::recursive_mutex;
  for (int i = 0; i < lockCount; ++i) m->lock();
  *mutex = reinterpret_cast<OfxMutexHandle>(m);
  return kOfxStatOK;
}
std::recursive_mutex* M(OfxMutexHandle mutex) { return reinterpret_cast<std::recursive_mutex*>(mutex); }
OfxStatus MutexDestroy(const OfxMutexHandle mutex) {
  delete M(mutex);
  return kOfxStatOK;
}
OfxStatus MutexLock(const OfxMutexHandle mutex) {
  if (!mutex) return kOfxStatErrBadHandle;
  M(mutex)->lock();
  return kOfxStatOK;
}
OfxStatus MutexUnlock(const OfxMutexHandle mutex) {
  if (!mutex) return kOfxStatErrBadHandle;
  M(mutex)->unlock();
  return kOfxStatOK;
}
OfxStatus MutexTryLock(const OfxMutexHandle mutex) {
  if (!mutex) return kOfxStatErrBadHandle;
  return M(mutex)->try_lock() ? kOfxStatOK : kOfxStatFailed;
}

const OfxMultiThreadSuiteV1 kThreadSuite = {MultiThread, NumCpus,      ThreadIndex, IsSpawned,   MutexCreate,
                                            MutexDestroy, MutexLock, MutexUnlock, MutexTryLock};

OfxStatus MemoryAlloc(void*, size_t bytes, void** data) {
  if (!data) return kOfxStatErrBadHandle;
  *data = std::malloc(bytes ? bytes : 1);
  return *data ? kOfxStatOK : kOfxStatErrMemory;
}
OfxStatus MemoryFree(void* data) {
  std::free(data);
  return kOfxStatOK;
}
const OfxMemorySuiteV1 kMemorySuite = {MemoryAlloc, MemoryFree};

OfxStatus Message(void*, const char*, const char*, const char*, ...) { return kOfxStatOK; }
const OfxMessageSuiteV1 kMessageSuite = {Message};

const void* FetchSuite(OfxPropertySetHandle, const char* name, int version) {
  if (!name || version != 1) return nullptr;
  if (std::strcmp(name, kOfxPropertySuite) == 0) return &kPropertySuite;
  if (std::strcmp(name, kOfxImageEffectSuite) == 0) return &kEffectSuite;
  if (std::strcmp(name, kOfxParameterSuite) == 0) return &kParamSuite;
  if (std::strcmp(name, kOfxMultiThreadSuite) == 0) return &kThreadSuite;
  if (std::strcmp(name, kOfxMemorySuite) == 0) return &kMemorySuite;
  if (std::strcmp(name, kOfxMessageSuite) == 0) return &kMessageSuite;
  return nullptr;
}

}  // namespace

int PropSet::Int(const std::string& name, int index) {
  int v = 0;
  GetInt(H(this), name.c_str(), index, &v);
  return v;
}
double PropSet::Double(const std::string& name, int index) {
  double v = 0;
  GetDouble(H(this), name.c_str(), index, &v);
  return v;
}
std::string PropSet::String(const std::string& name, int index) {
  char* v = nullptr;
  return GetString(H(this), name.c_str(), index, &v) == kOfxStatOK ? std::string(v) : std::string();
}
void* PropSet::Pointer(const std::string& name, int index) {
  void* v = nullptr;
  GetPointer(H(this), name.c_str(), index, &v);
  return v;
}
void PropSet::SetInt(const std::string& name, int value, int index) { ofxhost::SetInt(H(this), name.c_str(), index, value); }
void PropSet::SetDouble(const std::string& name, double value, int index) {
  ofxhost::SetDouble(H(this), name.c_str(), index, value);
}
void PropSet::SetString(const std::string& name, const std::string& value, int index) {
  ofxhost::SetString(H(this), name.c_str(), index, value.c_str());
}
void PropSet::SetPointer(const std::string& name, void* value, int index) {
  ofxhost::SetPointer(H(this), name.c_str(), index, value);
}
bool PropSet::Has(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex);
  return values.count(name) != 0;
}
std::string PropSet::Dump() {
  std::lock_guard<std::mutex> hold(mutex);
  std::ostringstream out;
  for (const auto& [name, v] : values) {
    out << name << " =";
    const char* sep = " ";
    if (v.type == 'i') for (int x : v.ints) out << std::exchange(sep, ", ") << x;
    if (v.type == 'd') for (double x : v.doubles) out << std::exchange(sep, ", ") << x;
    if (v.type == 's') for (const std::string& x : v.strings) out << std::exchange(sep, ", ") << '"' << x << '"';
    if (v.type == 'p') for (void* x : v.pointers) out << std::exchange(sep, ", ") << (x ? "pointer" : "null");
    out << "\n";
  }
  return out.str();
}

float PatternValue(int x, int y, int component, double time) {
  if (component == 3) return 1.0f;
  const int t = int(time);
  return float(((x * 7 + y * 3 + t * 11 + component * 85) & 255) / 255.0);
}

Host* CurrentHost() { return g_host; }

#ifdef OFXHOST_HAVE_OPENCL
struct Host::OpenCLQueue {
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  ~OpenCLQueue() {
    if (queue) {
      clFinish(queue);
      clReleaseCommandQueue(queue);
    }
    if (context) clReleaseContext(context);
  }
};

bool Host::UseOpenCL(std::string* why) {
  cl_platform_id platform = nullptr;
  cl_uint platforms = 0;
  cl_device_id device = nullptr;
  if (clGetPlatformIDs(1, &platform, &platforms) != CL_SUCCESS || platforms == 0) {
    *why = "no OpenCL platform";
    return false;
  }
  if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS) {
    *why = "no OpenCL device";
    return false;
  }
  auto queue = std::make_unique<OpenCLQueue>();
  cl_int error = CL_SUCCESS;
  queue->context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
  if (error == CL_SUCCESS) queue->queue = clCreateCommandQueue(queue->context, device, 0, &error);
  if (error != CL_SUCCESS) {
    *why = "OpenCL context or queue failed (" + std::to_string(error) + ")";
    return false;
  }
  opencl_ = std::move(queue);
  return true;
}

namespace {

// The image's pixels into a new buffer of the queue's context; false when it failed.
bool UploadImage(cl_context context, HostImage* image) {
  cl_int error = CL_SUCCESS;
  const size_t bytes = std::max<size_t>(image->pixels.size() * sizeof(float), 16);
  if (image->pixels.empty()) image->pixels.assign(4, 0.0f);
  cl_mem buffer =
      clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes, image->pixels.data(), &error);
  if (error != CL_SUCCESS) return false;
  image->deviceBuffer = buffer;
  return true;
}

// Reads an Output image back (the queue is in order: the effect's work on it is done first) and
// releases the buffer.
void DownloadImage(cl_command_queue queue, HostImage* image, bool output) {
  cl_mem buffer = static_cast<cl_mem>(image->deviceBuffer);
  if (!buffer) return;
  if (output) {
    clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, image->pixels.size() * sizeof(float), image->pixels.data(), 0,
                        nullptr, nullptr);
  }
  clReleaseMemObject(buffer);
  image->deviceBuffer = nullptr;
}

}  // namespace
#else
struct Host::OpenCLQueue {};

bool Host::UseOpenCL(std::string* why) {
  *why = "the test host was built without OpenCL";
  return false;
}
#endif

Host::Host(OfxPlugin* plugin) : plugin_(plugin) {
  g_host = this;
  host_.host = H(&hostProps_);
  host_.fetchSuite = FetchSuite;
  hostProps_.SetString(kOfxPropName, "ofxhost");
  if (plugin_ && plugin_->setHost) plugin_->setHost(&host_);
}

Host::~Host() {
  if (g_host == this) g_host = nullptr;
}

OfxStatus Host::Action(const char* action, HostEffect* effect, PropSet* inArgs, PropSet* outArgs) {
  return plugin_->mainEntry(action, effect, inArgs ? H(inArgs) : nullptr, outArgs ? H(outArgs) : nullptr);
}

OfxStatus Host::Describe() {
  if (OfxStatus s = Action(kOfxActionDescribe, &descriptor_); s != kOfxStatOK) return s;
  PropSet in;
  in.SetString(kOfxImageEffectPropContext, kOfxImageEffectContextFilter);
  return Action(kOfxImageEffectActionDescribeInContext, &descriptor_, &in);
}

HostEffect* Host::CreateInstance(int width, int height, double rate, OfxStatus* status) {
  auto effect = std::make_unique<HostEffect>();
  effect->props.SetString(kOfxImageEffectPropContext, kOfxImageEffectContextFilter);
  effect->props.SetDouble(kOfxImageEffectPropProjectSize, width, 0);
  effect->props.SetDouble(kOfxImageEffectPropProjectSize, height, 1);
  effect->props.SetDouble(kOfxImageEffectPropFrameRate, rate);
  for (const char* name : {"Source", "Output"}) {
    auto clip = std::make_unique<HostClip>();
    clip->bounds = {0, 0, width, height};
    clip->source = std::strcmp(name, "Source") == 0;
    clip->props.SetString(kOfxPropName, name);
    clip->props.SetString(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
    clip->props.SetString(kOfxImageClipPropUnmappedPixelDepth, kOfxBitDepthFloat);
    clip->props.SetString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
    clip->props.SetInt(kOfxImageClipPropConnected, 1);
    clip->props.SetInt(kQuorvelHostClipPropThumbnail, 0);
    effect->clips[name] = std::move(clip);
  }
  for (const std::string& name : descriptor_.paramOrder) {
    const HostParam& described = *descriptor_.params.at(name);
    auto param = std::make_unique<HostParam>();
    param->type = described.type;
    param->props.SetString(kOfxPropName, name);
    param->props.SetInt(kOfxParamPropEnabled, 1);
    if (param->type == kOfxParamTypeBoolean) param->value = const_cast<HostParam&>(described).props.Int(kOfxParamPropDefault);
    effect->params[name] = std::move(param);
    effect->paramOrder.push_back(name);
  }
  const OfxStatus s = Action(kOfxActionCreateInstance, effect.get());
  if (status) *status = s;
  if (s != kOfxStatOK) return nullptr;
  instances_.push_back(std::move(effect));
  return instances_.back().get();
}

OfxStatus Host::DestroyInstance(HostEffect* effect) {
  const OfxStatus s = Action(kOfxActionDestroyInstance, effect);
  for (auto it = instances_.begin(); it != instances_.end(); ++it) {
    if (it->get() == effect) {
      instances_.erase(it);
      break;
    }
  }
  return s;
}

OfxStatus Host::ParamChanged(HostEffect* effect, const std::string& name, int value) {
  effect->params.at(name)->value = value;
  PropSet in;
  in.SetString(kOfxPropType, kOfxTypeParameter);
  in.SetString(kOfxPropName, name);
  in.SetString(kOfxPropChangeReason, kOfxChangeUserEdited);
  in.SetDouble(kOfxPropTime, 0);
  return Action(kOfxActionInstanceChanged, effect, &in);
}

OfxStatus Host::IsIdentity(HostEffect* effect, double time, double scale) {
  PropSet in, out;
  in.SetDouble(kOfxPropTime, time);
  in.SetDouble(kOfxImageEffectPropRenderScale, scale, 0);
  in.SetDouble(kOfxImageEffectPropRenderScale, scale, 1);
  const OfxRectI& b = Clip(effect, "Output").bounds;
  for (int i = 0; i < 4; ++i) in.SetInt(kOfxImageEffectPropRenderWindow, (&b.x1)[i], i);
  return Action(kOfxImageEffectActionIsIdentity, effect, &in, &out);
}

OfxStatus Host::Render(HostEffect* effect, const RenderArgs& args) {
  PropSet in;
  in.SetDouble(kOfxPropTime, args.time);
  in.SetDouble(kOfxImageEffectPropRenderScale, args.scale, 0);
  in.SetDouble(kOfxImageEffectPropRenderScale, args.scale, 1);
  OfxRectI window = args.window;
  if (window.x1 == 0 && window.y1 == 0 && window.x2 == 0 && window.y2 == 0) window = Clip(effect, "Output").bounds;
  for (int i = 0; i < 4; ++i) in.SetInt(kOfxImageEffectPropRenderWindow, (&window.x1)[i], i);
  in.SetInt(kOfxImageEffectPropSequentialRenderStatus, args.sequence ? 1 : 0);
  in.SetInt(kOfxImageEffectPropOpenCLEnabled, opencl_ ? 1 : 0);
#ifdef OFXHOST_HAVE_OPENCL
  if (opencl_) in.SetPointer(kOfxImageEffectPropOpenCLCommandQueue, opencl_->queue);
#endif
  in.SetInt(kOfxImageEffectPropCudaEnabled, 0);
  return Action(kOfxImageEffectActionRender, effect, &in);
}

HostImage* Host::FetchImage(HostClip* clip, double time) {
  auto image = std::make_unique<HostImage>();
  const OfxRectI b = clip->bounds;
  const int width = b.x2 - b.x1;
  const int height = b.y2 - b.y1;
  {
    std::lock_guard<std::mutex> hold(imagesMutex_);
    if (!sparePixels_.empty()) {
      image->pixels = std::move(sparePixels_.back());
      sparePixels_.pop_back();
    }
  }
  image->pixels.assign(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4, 0.0f);
  if (clip->source && clipPattern_ && width > 0 && height > 0) {
    ClipShape shape;
    shape.width = uint32_t(width);
    shape.height = uint32_t(height);
    DrawClipFloatRgba(shape, time > 0 && time < 1e9 ? uint32_t(time) : 0, image->pixels.data());
  } else if (clip->source) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 4; ++c) image->pixels[(size_t(y) * width + x) * 4 + c] = PatternValue(x + b.x1, y + b.y1, c, time);
      }
    }
  }
  void* data = image->pixels.data();
#ifdef OFXHOST_HAVE_OPENCL
  // A buffer that cannot be made leaves the image without data, which the effect refuses.
  if (opencl_) data = UploadImage(opencl_->context, image.get()) ? image->deviceBuffer : nullptr;
#endif
  image->props.SetPointer(kOfxImagePropData, data);
  image->props.SetInt(kOfxImagePropRowBytes, width * 16);
  for (int i = 0; i < 4; ++i) image->props.SetInt(kOfxImagePropBounds, (&b.x1)[i], i);
  image->props.SetString(kOfxImageEffectPropPixelDepth, clip->depth);
  image->props.SetString(kOfxImageEffectPropComponents, clip->components);
  image->props.SetInt("QuorvelHostIsOutput", clip->source ? 0 : 1);
  HostImage* raw = image.get();
  std::lock_guard<std::mutex> hold(imagesMutex_);
  images_[&raw->props] = std::move(image);
  return raw;
}

void Host::ReleaseImage(PropSet* image) {
  std::lock_guard<std::mutex> hold(imagesMutex_);
  const auto it = images_.find(image);
  if (it == images_.end()) return;
  const bool output = it->second->props.Int("QuorvelHostIsOutput") != 0;
#ifdef OFXHOST_HAVE_OPENCL
  if (opencl_) DownloadImage(opencl_->queue, it->second.get(), output);
#endif
  if (output) lastOutput_ = it->second->pixels;
  if (sparePixels_.size() < 4) sparePixels_.push_back(std::move(it->second->pixels));
  images_.erase(it);
}

void Host::SetClipFormat(HostEffect* effect, const std::string& name, const std::string& depth,
                         const std::string& components) {
  HostClip& clip = Clip(effect, name);
  clip.depth = depth;
  clip.components = components;
  clip.props.SetString(kOfxImageEffectPropPixelDepth, depth);
  clip.props.SetString(kOfxImageEffectPropComponents, components);
}

std::vector<float> Host::LastOutput() {
  std::lock_guard<std::mutex> hold(imagesMutex_);
  return lastOutput_;
}

void Host::SetMultiThreadFails(bool fails) { g_multiThreadFails = fails; }

int Host::OutstandingImages() {
  std::lock_guard<std::mutex> hold(imagesMutex_);
  return int(images_.size());
}

}  // namespace ofxhost
