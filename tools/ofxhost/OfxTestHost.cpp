/*
 * Plays the host side of the OpenFX image effect interface inside one process: it hands a plug-in
 * tables of C functions, then drives it through describe, instance creation, parameter change,
 * identity and render. The handles it gives out are plain addresses of its own objects, so suite
 * calls land on the same state the Host methods fill. While rendering, the plug-in calls back to
 * fetch generated pictures and release them, and the last output released is kept for the caller.
 * Describe has to run before CreateInstance for clips and parameters to carry what the plug-in
 * declared.
 */
#include "tools/ofxhost/OfxTestHost.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#ifdef OFXHOST_HAVE_OPENCL
#include "plugin/OpenCLLibrary.h"
#endif

#include "TestClipPattern.h"

namespace ofxhost {

namespace {

// The suite functions are plain C functions with no host argument, so ClipGetImage,
// ClipReleaseImage and Message find their Host here. The newest Host made takes the place, and its
// destructor empties it.
Host* g_host = nullptr;

// Handles are converted by cast alone, with no table to look them up in. A handle must therefore
// come from this host and its object must still be alive.
PropSet* P(OfxPropertySetHandle handle) { return reinterpret_cast<PropSet*>(handle); }
OfxPropertySetHandle H(PropSet* set) { return reinterpret_cast<OfxPropertySetHandle>(set); }
HostEffect* E(OfxImageEffectHandle handle) { return reinterpret_cast<HostEffect*>(handle); }
// A parameter set handle is the address of the effect itself, as EffectParams gives it out, so it
// converts straight back to the HostEffect that owns the parameters.
HostEffect* E(OfxParamSetHandle handle) { return reinterpret_cast<HostEffect*>(handle); }

// Refusals of property names and types since the current host was made, once each.
std::mutex g_refusedMutex;
// Guarded by g_refusedMutex, since property calls may come from several threads at once and on
// different sets, whose own mutexes would not protect a shared list.
std::vector<std::string> g_refused;

// Called with the set's mutex held, and takes g_refusedMutex inside it. No code here locks a set
// while holding g_refusedMutex, and that order must be kept or two threads could block each other.
void NoteRefused(const PropSet* set, const char* name, const char* why) {
  const std::string entry = std::string(SetKindName(set->kind)) + ": " + name + " (" + why + ")";
  std::lock_guard<std::mutex> hold(g_refusedMutex);
  // The whole text is compared, so one name refused for an unknown name and later for its type on
  // another kind of set gives separate entries, while a repeat of the same refusal adds nothing.
  if (std::find(g_refused.begin(), g_refused.end(), entry) == g_refused.end()) g_refused.push_back(entry);
}

// The value of a name the set holds, of the type asked for; null with the status otherwise. Under
// the set's mutex.
PropValue* FindValue(PropSet* set, const char* name, char type, OfxStatus* status) {
  // A lookup with find rather than the index operator: asking for a name must not create it, or
  // the set would no longer be limited to the names its constructor put in.
  const auto it = set->values.find(name);
  if (it == set->values.end()) {
    NoteRefused(set, name, "unknown");
    *status = kOfxStatErrUnknown;
    return nullptr;
  }
  // No conversion between types takes place: an int property read as a double is refused with
  // kOfxStatErrValue, even though the number could be represented.
  if (it->second.type != type) {
    NoteRefused(set, name, "type");
    *status = kOfxStatErrValue;
    return nullptr;
  }
  return &it->second;
}

// Limits how far a write can grow a property of variable dimension, so that a stray index or count
// gives kOfxStatErrBadIndex instead of a huge allocation.
constexpr int kMaxIndex = 64;

// Property access shared by every typed get and set: the value of a name at an index.
template <typename T>
OfxStatus PropSet1(OfxPropertySetHandle handle, const char* name, int index, char type, T value,
                   std::vector<T> PropValue::*field) {
  // Handle and name are checked before the set is touched, because locking its mutex already reads
  // through the handle.
  if (!handle || !name) return kOfxStatErrBadHandle;
  PropSet* set = P(handle);
  std::lock_guard<std::mutex> hold(set->mutex);
  OfxStatus status = kOfxStatOK;
  PropValue* v = FindValue(set, name, type, &status);
  if (!v) return status;
  // A dimension of 0 means variable, so the last test applies to fixed ones alone. With dimension
  // 2, indexes 0 and 1 pass and 2 is refused.
  if (index < 0 || index > kMaxIndex || (v->dimension > 0 && index >= v->dimension)) return kOfxStatErrBadIndex;
  std::vector<T>& list = v->*field;
  // Only a variable dimension gets here with a short list. Writing index 2 into an empty one makes
  // three values, the first two being zero, empty or null.
  if (list.size() <= size_t(index)) list.resize(size_t(index) + 1);
  list[size_t(index)] = value;
  v->written = true;
  return kOfxStatOK;
}

template <typename T>
OfxStatus PropGet1(OfxPropertySetHandle handle, const char* name, int index, char type, T* value,
                   std::vector<T> PropValue::*field) {
  if (!handle || !name || !value) return kOfxStatErrBadHandle;
  PropSet* set = P(handle);
  std::lock_guard<std::mutex> hold(set->mutex);
  OfxStatus status = kOfxStatOK;
  const PropValue* v = FindValue(set, name, type, &status);
  if (!v) return status;
  const std::vector<T>& list = v->*field;
  // Reading never grows the list. For a variable dimension the limit is the number of values now
  // held, so index 0 of an empty one is a bad index.
  if (index < 0 || size_t(index) >= list.size()) return kOfxStatErrBadIndex;
  *value = list[size_t(index)];
  return kOfxStatOK;
}

// All values at once: a variable dimension takes exactly the count given, a fixed one the first
// count of its values.
template <typename T, typename In>
OfxStatus PropSetN(OfxPropertySetHandle handle, const char* name, int count, char type, const In* values,
                   std::vector<T> PropValue::*field) {
  if (!handle || !name || (count > 0 && !values)) return kOfxStatErrBadHandle;
  PropSet* set = P(handle);
  std::lock_guard<std::mutex> hold(set->mutex);
  OfxStatus status = kOfxStatOK;
  PropValue* v = FindValue(set, name, type, &status);
  if (!v) return status;
  if (count < 0 || count > kMaxIndex || (v->dimension > 0 && count > v->dimension)) return kOfxStatErrBadIndex;
  std::vector<T>& list = v->*field;
  // A variable dimension is resized both ways: three values followed by a call with one leaves
  // one. A fixed list already has its full size, so a call with two values on a dimension of four
  // changes the first two and keeps the others.
  if (v->dimension == 0) list.resize(size_t(count));
  // The conversion to T lets one body serve the string case as well, where In is a C string
  // pointer and T is std::string.
  for (int i = 0; i < count; ++i) list[size_t(i)] = T(values[i]);
  v->written = true;
  return kOfxStatOK;
}

template <typename T, typename Out>
OfxStatus PropGetN(OfxPropertySetHandle handle, const char* name, int count, char type, Out* values,
                   std::vector<T> PropValue::*field) {
  if (!handle || !name || (count > 0 && !values)) return kOfxStatErrBadHandle;
  for (int i = 0; i < count; ++i) {
    T value{};
    // Each value takes and releases the set's lock by itself, so another thread may write between
    // two of them. A failure part way returns at once, with the earlier values already stored in
    // the caller's array.
    if (OfxStatus s = PropGet1<T>(handle, name, i, type, &value, field); s != kOfxStatOK) return s;
    values[i] = Out(value);
  }
  return kOfxStatOK;
}

// A fresh value of the type and dimension: a fixed dimension holds that many zeros (empty texts,
// null pointers), a variable one nothing.
PropValue DefaultValue(char type, int dimension) {
  PropValue v;
  v.type = type;
  v.dimension = dimension;
  const size_t n = size_t(dimension);
  if (type == 'i') v.ints.assign(n, 0);
  if (type == 'd') v.doubles.assign(n, 0.0);
  if (type == 's') v.strings.assign(n, std::string());
  if (type == 'p') v.pointers.assign(n, nullptr);
  return v;
}

OfxStatus SetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) { return PropSet1<void*>(h, n, i, 'p', v, &PropValue::pointers); }
OfxStatus SetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
  // A null text is stored as an empty one, because building a std::string from a null pointer is
  // undefined.
  return PropSet1<std::string>(h, n, i, 's', v ? v : "", &PropValue::strings);
}
OfxStatus SetDouble(OfxPropertySetHandle h, const char* n, int i, double v) { return PropSet1<double>(h, n, i, 'd', v, &PropValue::doubles); }
OfxStatus SetInt(OfxPropertySetHandle h, const char* n, int i, int v) { return PropSet1<int>(h, n, i, 'i', v, &PropValue::ints); }
OfxStatus SetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
  return PropSetN<void*>(h, n, c, 'p', v, &PropValue::pointers);
}
OfxStatus SetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
  if (c > 0 && v) {
    // Nulls are looked for before anything is stored, so an array with a null in it leaves the
    // property as it was. A null array or a negative count falls through to PropSetN, which
    // refuses both.
    for (int i = 0; i < c; ++i) {
      if (!v[i]) return kOfxStatErrValue;
    }
  }
  return PropSetN<std::string>(h, n, c, 's', v, &PropValue::strings);
}
OfxStatus SetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
  return PropSetN<double>(h, n, c, 'd', v, &PropValue::doubles);
}
OfxStatus SetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) { return PropSetN<int>(h, n, c, 'i', v, &PropValue::ints); }
OfxStatus GetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) { return PropGet1<void*>(h, n, i, 'p', v, &PropValue::pointers); }
// Does not go through PropGet1, which would copy the text into a local string. The caller needs a
// pointer into the stored string, one that outlasts this call.
OfxStatus GetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
  if (!h || !n || !v) return kOfxStatErrBadHandle;
  PropSet* set = P(h);
  std::lock_guard<std::mutex> hold(set->mutex);
  OfxStatus status = kOfxStatOK;
  PropValue* value = FindValue(set, n, 's', &status);
  if (!value) return status;
  if (i < 0 || size_t(i) >= value->strings.size()) return kOfxStatErrBadIndex;
  // The text stays where it is until the property is set again, as the standard promises.
  *v = const_cast<char*>(value->strings[size_t(i)].c_str());
  return kOfxStatOK;
}
OfxStatus GetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) { return PropGet1<double>(h, n, i, 'd', v, &PropValue::doubles); }
OfxStatus GetInt(OfxPropertySetHandle h, const char* n, int i, int* v) { return PropGet1<int>(h, n, i, 'i', v, &PropValue::ints); }
OfxStatus GetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
  return PropGetN<void*>(h, n, c, 'p', v, &PropValue::pointers);
}
OfxStatus GetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
  if (!h || !n || (c > 0 && !v)) return kOfxStatErrBadHandle;
  for (int i = 0; i < c; ++i) {
    // The pointers lead into the stored strings, so the caller neither owns nor frees them. As in
    // PropGetN, the entries before a failing index have been written.
    if (OfxStatus s = GetString(h, n, i, &v[i]); s != kOfxStatOK) return s;
  }
  return kOfxStatOK;
}
OfxStatus GetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
  return PropGetN<double>(h, n, c, 'd', v, &PropValue::doubles);
}
OfxStatus GetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) { return PropGetN<int>(h, n, c, 'i', v, &PropValue::ints); }
OfxStatus Reset(OfxPropertySetHandle h, const char* n) {
  if (!h || !n) return kOfxStatErrBadHandle;
  PropSet* set = P(h);
  std::lock_guard<std::mutex> hold(set->mutex);
  const auto it = set->values.find(n);
  if (it == set->values.end()) {
    NoteRefused(set, n, "unknown");
    return kOfxStatErrUnknown;
  }
  // Replaces the whole value, keeping just type and dimension. The written mark goes back to its
  // initial state with it, and a variable dimension becomes empty again.
  it->second = DefaultValue(it->second.type, it->second.dimension);
  return kOfxStatOK;
}
// Reports how many values are held now, not the declared dimension: a variable property set with
// three values answers 3, whereas its declared dimension is 0.
OfxStatus Dimension(OfxPropertySetHandle h, const char* n, int* count) {
  if (!h || !n || !count) return kOfxStatErrBadHandle;
  PropSet* set = P(h);
  std::lock_guard<std::mutex> hold(set->mutex);
  const auto it = set->values.find(n);
  if (it == set->values.end()) {
    NoteRefused(set, n, "unknown");
    return kOfxStatErrUnknown;
  }
  const PropValue& v = it->second;
  *count = int(v.type == 'i' ? v.ints.size() : v.type == 'd' ? v.doubles.size() : v.type == 's' ? v.strings.size() : v.pointers.size());
  return kOfxStatOK;
}

// The order of the entries has to match the members of the suite struct. Several functions share a
// signature shape, so a swap is not sure to be caught by the compiler.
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
  HostEffect* owner = E(effect);
  // Defining a name twice gives back the clip made the first time, with its other properties kept,
  // since the index operator inserts an empty pointer only for a new name.
  auto& clip = owner->clips[name];
  if (!clip) {
    // The kind decides which property names the new clip has, so it follows whether the effect is
    // a descriptor or an instance.
    clip = std::make_unique<HostClip>(owner->instance ? SetKind::kClipInstance : SetKind::kClipDescriptor,
                                      owner->version);
  }
  clip->props.SetString(kOfxPropType, "OfxTypeClip");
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
// The region argument is ignored and the image covers the clip's whole bounds. The handle is the
// address of the image's property set, by which ReleaseImage finds the image again, so each fetch
// needs a release.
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
// The region of definition is the clip's pixel bounds turned into doubles, the same at each time.
// No pixel aspect ratio is applied here.
OfxStatus ClipRod(OfxImageClipHandle clip, OfxTime, OfxRectD* bounds) {
  if (!clip || !bounds) return kOfxStatErrBadHandle;
  const OfxRectI& b = reinterpret_cast<HostClip*>(clip)->bounds;
  *bounds = {double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
  return kOfxStatOK;
}
// Zero tells the effect to carry on; a render is not interrupted by this host.
int Abort(OfxImageEffectHandle) { return 0; }
OfxStatus MemAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) { return kOfxStatErrUnsupported; }
OfxStatus MemHandle(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }
OfxStatus MemLock(OfxImageMemoryHandle, void**) { return kOfxStatErrUnsupported; }

// MemHandle stands both for freeing and for unlocking image memory. The two take the same
// argument, and both are refused because MemAlloc hands out no memory.
const OfxImageEffectSuiteV1 kEffectSuite = {EffectProps, EffectParams, ClipDefine, ClipGetHandle, ClipProps,
                                            ClipGetImage, ClipReleaseImage, ClipRod, Abort, MemAlloc,
                                            MemHandle, MemLock, MemHandle};

// The parameter types this host makes, and the property set of each.
bool KnowsParamType(const std::string& type) {
  // A type added here also needs its case in ParamKind, whose last branch treats whatever is left
  // as a page.
  return type == kOfxParamTypeBoolean || type == kOfxParamTypeString || type == kOfxParamTypePage;
}
SetKind ParamKind(const std::string& type) {
  if (type == kOfxParamTypeBoolean) return SetKind::kParamBoolean;
  return type == kOfxParamTypeString ? SetKind::kParamString : SetKind::kParamPage;
}

OfxStatus ParamDefine(OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* props) {
  if (!set || !type || !name) return kOfxStatErrBadHandle;
  HostEffect* effect = E(set);
  // Decided before the map is touched, so a refused type leaves no empty entry behind. A standard
  // type this host does not make gives kOfxStatErrUnsupported, a name outside the standard
  // kOfxStatErrUnknown.
  if (!KnowsParamType(type)) return IsStandardParamType(type) ? kOfxStatErrUnsupported : kOfxStatErrUnknown;
  auto& param = effect->params[name];
  // A pointer already there means the name was defined before; that parameter keeps its type and
  // properties, and its place in paramOrder is not added again.
  if (param) return kOfxStatErrExists;
  param = std::make_unique<HostParam>(type, effect->version);
  param->props.SetString(kOfxPropType, "OfxTypeParameter");
  param->props.SetString(kOfxPropName, name);
  param->props.SetString(kOfxParamPropType, type);
  // Records the order of definition, which CreateInstance follows when it makes the instance's
  // parameters.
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
  // The variable arguments carry no type, so the parameter's own type decides how they are read. A
  // boolean is returned through an int pointer; the other types are refused before any argument is
  // fetched.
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
// Edit begin and end just bracket a group of changes, so accepting them without doing anything is
// enough.
OfxStatus ParamEditBegin(OfxParamSetHandle, const char*) { return kOfxStatOK; }
OfxStatus ParamEditEnd(OfxParamSetHandle) { return kOfxStatOK; }

// ParamGetValueAtTime fills three places: value at time, derivative and set value at time. These
// share the signature of a handle, a time and variable arguments, and all three are refused.
const OfxParameterSuiteV1 kParamSuite = {ParamDefine,    ParamGetHandle,      ParamSetProps,       ParamProps,
                                         ParamGetValue,  ParamGetValueAtTime, ParamGetValueAtTime, ParamGetIntegral,
                                         ParamSetValue,  ParamGetValueAtTime, ParamNumKeys,        ParamKeyTime,
                                         ParamKeyIndex,  ParamDeleteKey,      ParamDeleteAll,      ParamCopy,
                                         ParamEditBegin, ParamEditEnd};

// Process-wide rather than per host, because the thread suite's functions receive no host. It is
// atomic as plug-in threads may read it while the test changes it.
std::atomic<bool> g_multiThreadFails{false};
// Both keep their initial values on threads that MultiThread did not start, so a call from the
// render thread itself gets index 0 and not spawned.
thread_local unsigned t_threadIndex = 0;
thread_local int t_spawned = 0;

// Starts one thread for each of the n calls, whatever the processor count, and returns after all
// have ended. The calling thread runs none of the work itself.
OfxStatus MultiThread(OfxThreadFunctionV1 func, unsigned n, void* arg) {
  if (!func || n == 0) return kOfxStatErrValue;
  // The simulated failure comes before any thread is started, so func has not run at all when the
  // effect sees kOfxStatFailed.
  if (g_multiThreadFails) return kOfxStatFailed;
  std::vector<std::thread> threads;
  std::vector<OfxStatus> results(n, kOfxStatOK);
  for (unsigned i = 0; i < n; ++i) {
    // The index is captured by value because the loop changes it while the threads start. The rest
    // is captured by reference, which holds since the joins below come before those locals go
    // away. Each thread writes its own element of results, so no lock is needed.
    threads.emplace_back([&, i] {
      t_threadIndex = i;
      t_spawned = 1;
      results[i] = func(i, n, arg);
    });
  }
  for (std::thread& t : threads) t.join();
  // Read after the joins. The first failure by index is returned, not the first in time: with OK,
  // kOfxStatFailed and kOfxStatErrValue from calls 0, 1 and 2 the answer is kOfxStatFailed.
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
  // Recursive, so that the calling thread can take the lock lockCount times below without blocking
  // on itself. The mutex then belongs to that thread, which has to unlock it as many times before
  // another can enter.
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
  // A busy mutex gives kOfxStatFailed without waiting, unlike a null handle, which gives
  // kOfxStatErrBadHandle.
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

// Every message is kept, whatever its type (a question gets no answer but OK).
OfxStatus Message(void* handle, const char* type, const char* id, const char* format, ...) {
  if (!format) return kOfxStatErrValue;
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  // Formatted here because the arguments are valid during this call alone. A text longer than 1023
  // characters is cut, and the result is still terminated.
  vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  if (g_host) g_host->RecordMessage({handle, type ? type : "", id ? id : "", text});
  return kOfxStatOK;
}
const OfxMessageSuiteV1 kMessageSuite = {Message};

// Version 1 is the one version offered of each suite; another version or name gives null, by which
// the plug-in learns that the suite is absent. The tables are constants, so the pointers stay
// valid while the program runs.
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

// Puts in every name the set will ever have, from the standard's list for this kind and version.
// Setters find names but do not add them, so a property absent from that list is refused and
// recorded.
PropSet::PropSet(SetKind setKind, HostVersion version) : kind(setKind) {
  for (const StandardProperty& property : StandardProperties(kind, version)) {
    values[property.name] = DefaultValue(property.type, property.dimension);
  }
}
// Goes through the same function as the plug-in, so the lock, the type check and the record of
// refusals apply to the host's own calls too. A refused read gives 0.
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
  // Copies the text into the result, so unlike the suite's pointer it survives a later change of
  // the property.
  return GetString(H(this), name.c_str(), index, &v) == kOfxStatOK ? std::string(v) : std::string();
}
void* PropSet::Pointer(const std::string& name, int index) {
  void* v = nullptr;
  GetPointer(H(this), name.c_str(), index, &v);
  return v;
}
OfxStatus PropSet::SetInt(const std::string& name, int value, int index) {
  // The qualified name is needed: inside the class, SetInt alone means this member and hides the
  // suite function of the same name.
  return ofxhost::SetInt(H(this), name.c_str(), index, value);
}
OfxStatus PropSet::SetDouble(const std::string& name, double value, int index) {
  return ofxhost::SetDouble(H(this), name.c_str(), index, value);
}
OfxStatus PropSet::SetString(const std::string& name, const std::string& value, int index) {
  return ofxhost::SetString(H(this), name.c_str(), index, value.c_str());
}
OfxStatus PropSet::SetPointer(const std::string& name, void* value, int index) {
  return ofxhost::SetPointer(H(this), name.c_str(), index, value);
}
// Asks without leaving a refusal, unlike a get or set of an unknown name. Callers use it for
// properties that just some host versions have.
bool PropSet::Knows(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex);
  return values.count(name) != 0;
}
// Lists the values marked as written, one property to a line, leaving out those still at their
// defaults.
std::string PropSet::Dump() {
  std::lock_guard<std::mutex> hold(mutex);
  std::ostringstream out;
  for (const auto& [name, v] : values) {
    if (!v.written) continue;
    out << name << " =";
    // std::exchange hands out the current separator and leaves a comma for the next value, so the
    // ints 1 and 5 come out as "name = 1, 5" with no comma in front or at the end.
    const char* sep = " ";
    if (v.type == 'i') for (int x : v.ints) out << std::exchange(sep, ", ") << x;
    if (v.type == 'd') for (double x : v.doubles) out << std::exchange(sep, ", ") << x;
    if (v.type == 's') for (const std::string& x : v.strings) out << std::exchange(sep, ", ") << '"' << x << '"';
    // Says whether a pointer is set and not its address, which would differ from run to run and
    // make two dumps hard to compare.
    if (v.type == 'p') for (void* x : v.pointers) out << std::exchange(sep, ", ") << (x ? "pointer" : "null");
    out << "\n";
  }
  return out.str();
}
// Carries what was written on a descriptor over to an instance. Names this set lacks, or has with
// another type, are passed over quietly, since the two kinds of set need not hold the same names.
void PropSet::CopyWrittenFrom(PropSet& other) {
  std::map<std::string, PropValue> written;
  {
    // The values are copied out under the other set's lock and that lock is released before this
    // set's is taken. The two are thus not held together, and copies in opposite directions cannot
    // block each other.
    std::lock_guard<std::mutex> hold(other.mutex);
    for (const auto& [name, v] : other.values) {
      if (v.written) written.emplace(name, v);
    }
  }
  std::lock_guard<std::mutex> hold(mutex);
  for (auto& [name, v] : written) {
    const auto it = values.find(name);
    if (it != values.end() && it->second.type == v.type) it->second = std::move(v);
  }
}

HostParam::HostParam(const std::string& paramType, HostVersion version)
    : type(paramType), props(ParamKind(paramType), version) {}

// The flag picks the property list for a descriptor or an instance, and ClipDefine later reads it
// from the effect to pick the matching kind for clips.
HostEffect::HostEffect(bool isInstance, HostVersion hostVersion)
    : instance(isInstance),
      version(hostVersion),
      props(isInstance ? SetKind::kEffectInstance : SetKind::kEffectDescriptor, hostVersion),
      paramSetProps(SetKind::kParamSet, hostVersion) {
  props.SetString(kOfxPropType, isInstance ? kOfxTypeImageEffectInstance : kOfxTypeImageEffect);
}

namespace {
// Ends the descent where folders are nested without end, for instance through a link that leads
// back to a parent, since is_directory follows links.
constexpr int kMaxFolderDepth = 8;

void FindPluginBinariesIn(const std::filesystem::path& folder, int depth, std::vector<std::string>* found) {
  namespace fs = std::filesystem;
  const std::string bundleSuffix = ".ofx.bundle";
  const std::string bundleWord = ".bundle";
  std::error_code error;
  std::vector<fs::path> entries;
  // The error code forms do not throw: a folder that is missing or unreadable ends the loop, and
  // the search goes on with the entries read so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  // A directory iterator promises no order, so sorting gives the same list of plug-ins each time.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& path : entries) {
    if (!fs::is_directory(path, error)) continue;
    const std::string name = path.filename().string();
    // The size test asks for at least one character before the suffix, so a folder called just
    // ".ofx.bundle" is searched like an ordinary one.
    const bool bundle = name.size() > bundleSuffix.size() &&
                        name.compare(name.size() - bundleSuffix.size(), bundleSuffix.size(), bundleSuffix) == 0;
    if (bundle) {
      // The binary has the bundle's name without the last word: "Blur.ofx.bundle" leads to
      // "Contents/Linux-x86-64/Blur.ofx". A bundle without that file, made for another platform
      // say, is skipped, and bundles are not searched for others inside.
      const fs::path binary = path / "Contents" / "Linux-x86-64" / name.substr(0, name.size() - bundleWord.size());
      if (fs::is_regular_file(binary, error)) found->push_back(binary.string());
    } else if (depth < kMaxFolderDepth) {
      FindPluginBinariesIn(path, depth + 1, found);
    }
  }
}
}  // namespace

std::vector<std::string> FindPluginBinaries(const std::string& folder) {
  std::vector<std::string> found;
  FindPluginBinariesIn(folder, 0, &found);
  return found;
}

// A value that can be computed again from position, component and time, so a test can check any
// pixel without keeping the source picture. Alpha is 1, which makes the colours the same
// premultiplied or not.
float PatternValue(int x, int y, int component, double time) {
  if (component == 3) return 1.0f;
  const int t = int(time);
  // The mask wraps the sum into 0 to 255. At x 10, y 20, component 1 and time 2 it is 70 + 60 + 22
  // + 85 = 237, giving about 0.929; at x 40 with the rest zero, 280 wraps to 24. Time counts in
  // whole steps, so 2.9 draws the same as 2.
  return float(((x * 7 + y * 3 + t * 11 + component * 85) & 255) / 255.0);
}

Host* CurrentHost() { return g_host; }

#ifdef OFXHOST_HAVE_OPENCL
// OpenCL through the plug-in's run-time table: the host program links no OpenCL library either,
// so it runs (on the processor path) where there is none.
using quorplug::OpenCLLibrary;

struct Host::OpenCLQueue {
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  // Handles a half-made object too, as UseOpenCL drops one when the context or queue fails. The
  // queue is finished and released before the context it was made in.
  ~OpenCLQueue() {
    const quorplug::OpenCLApi& cl = *OpenCLLibrary();
    if (queue) {
      cl.clFinish(queue);
      cl.clReleaseCommandQueue(queue);
    }
    if (context) cl.clReleaseContext(context);
  }
};

// Takes the first platform and its first device of any type. The reason for a failure is written
// through why, which must not be null. opencl_ is assigned at the very end, so a failed call
// leaves the host rendering as before.
bool Host::UseOpenCL(std::string* why) {
  if (version_ == HostVersion::kOlder) {
    *why = "an older host renders on the processor only";
    return false;
  }
  const quorplug::OpenCLApi* cl = OpenCLLibrary(why);
  if (!cl) return false;
  cl_platform_id platform = nullptr;
  cl_uint platforms = 0;
  cl_device_id device = nullptr;
  if (cl->clGetPlatformIDs(1, &platform, &platforms) != CL_SUCCESS || platforms == 0) {
    *why = "no OpenCL platform";
    return false;
  }
  if (cl->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS) {
    *why = "no OpenCL device";
    return false;
  }
  auto queue = std::make_unique<OpenCLQueue>();
  cl_int error = CL_SUCCESS;
  queue->context = cl->clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
  // Skipped when the context failed, so that error still holds the context's code for the message
  // below.
  if (error == CL_SUCCESS) queue->queue = cl->clCreateCommandQueue(queue->context, device, 0, &error);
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
  // OpenCL refuses a buffer of zero bytes, so an empty image gets 16: the size of one pixel of
  // four floats, which the next line then supplies as the data to copy.
  const size_t bytes = std::max<size_t>(image->pixels.size() * sizeof(float), 16);
  if (image->pixels.empty()) image->pixels.assign(4, 0.0f);
  // CL_MEM_COPY_HOST_PTR copies the pixels while the buffer is made. From then on the two are
  // separate, and what the effect writes reaches the vector only through DownloadImage.
  cl_mem buffer = OpenCLLibrary()->clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes,
                                                  image->pixels.data(), &error);
  if (error != CL_SUCCESS) return false;
  image->deviceBuffer = buffer;
  return true;
}

// Reads an Output image back (the queue is in order: the effect's work on it is done first) and
// releases the buffer.
void DownloadImage(cl_command_queue queue, HostImage* image) {
  cl_mem buffer = static_cast<cl_mem>(image->deviceBuffer);
  // Nothing to do for an image whose upload failed, or one fetched before OpenCL was turned on.
  if (!buffer) return;
  const quorplug::OpenCLApi& cl = *OpenCLLibrary();
  // Source images are not read back, as the effect is only meant to read them. The read blocks
  // (CL_TRUE), so the pixels are in the vector before the buffer is released.
  if (image->output) {
    cl.clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, image->pixels.size() * sizeof(float), image->pixels.data(), 0,
                           nullptr, nullptr);
  }
  cl.clReleaseMemObject(buffer);
  image->deviceBuffer = nullptr;
}

}  // namespace
#else
struct Host::OpenCLQueue {};

bool Host::UseOpenCL(std::string* why) {
  *why = version_ == HostVersion::kOlder ? "an older host renders on the processor only"
                                          : "the test host was built without OpenCL";
  return false;
}
#endif

Host::Host(OfxPlugin* plugin, HostVersion version)
    : plugin_(plugin), version_(version), hostProps_(SetKind::kHost, version), descriptor_(false, version) {
  // Set before setHost is called below, because the plug-in may call the suites from inside it.
  g_host = this;
  {
    std::lock_guard<std::mutex> hold(g_refusedMutex);
    g_refused.clear();
  }
  host_.host = H(&hostProps_);
  host_.fetchSuite = FetchSuite;
  hostProps_.SetString(kOfxPropType, kOfxTypeImageEffectHost);
  hostProps_.SetString(kOfxPropName, "net.velmor.ofxhost");
  hostProps_.SetString(kOfxPropLabel, "ofxhost");
  hostProps_.SetString(kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter);
  hostProps_.SetString(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA);
  // An older host has no API version and no OpenCL properties to fill; setting them there would
  // put the host's own calls among the refusals. The version is stored as two ints, 1 and 5, at
  // indexes 0 and 1.
  if (version_ == HostVersion::kCurrent) {
    const int api[] = {1, 5};
    for (int i = 0; i < 2; ++i) hostProps_.SetInt(kOfxPropAPIVersion, api[i], i);
#ifdef OFXHOST_HAVE_OPENCL
    hostProps_.SetString(kOfxImageEffectPropOpenCLRenderSupported, "true");
#endif
  }
  // Last, once the properties and fetchSuite are in place, since the plug-in may read them at
  // once. It may also keep the pointer, so this Host has to outlive its use of it.
  if (plugin_ && plugin_->setHost) plugin_->setHost(&host_);
}

Host::~Host() {
  // When a newer Host has already taken over, it stays current while the older one is destroyed.
  if (g_host == this) g_host = nullptr;
}

// The list belongs to the process and is emptied when a Host is made, so it has to be read before
// the next one is constructed.
std::vector<std::string> Host::RefusedProperties() {
  std::lock_guard<std::mutex> hold(g_refusedMutex);
  return g_refused;
}

// The one way into the plug-in. The effect's address is passed as the handle, and an argument set
// that is absent is passed as null.
OfxStatus Host::Action(const char* action, HostEffect* effect, PropSet* inArgs, PropSet* outArgs) {
  return plugin_->mainEntry(action, effect, inArgs ? H(inArgs) : nullptr, outArgs ? H(outArgs) : nullptr);
}

// Both actions fill the same descriptor_, first in general and then for the filter context, the
// one context this host offers. A status other than kOfxStatOK from the first stops before the
// second.
OfxStatus Host::Describe() {
  if (OfxStatus s = Action(kOfxActionDescribe, &descriptor_); s != kOfxStatOK) return s;
  PropSet in(SetKind::kDescribeInContextArgs, version_);
  in.SetString(kOfxImageEffectPropContext, kOfxImageEffectContextFilter);
  return Action(kOfxImageEffectActionDescribeInContext, &descriptor_, &in);
}

// Builds the whole instance before the plug-in hears of it, so clips, parameters and project
// properties can be read in its create action. The Host owns the result; the returned pointer is
// borrowed and ends with DestroyInstance. The status pointer may be null.
HostEffect* Host::CreateInstance(int width, int height, double rate, OfxStatus* status) {
  auto effect = std::make_unique<HostEffect>(true, version_);
  effect->props.SetString(kOfxImageEffectPropContext, kOfxImageEffectContextFilter);
  // The project's size in canonical coordinates: the pictures' width scaled by the ratio.
  const double canonical[2] = {width * pixelAspect_, double(height)};
  for (int i = 0; i < 2; ++i) {
    effect->props.SetDouble(kOfxImageEffectPropProjectSize, canonical[i], i);
    effect->props.SetDouble(kOfxImageEffectPropProjectExtent, canonical[i], i);
    effect->props.SetDouble(kOfxImageEffectPropProjectOffset, 0, i);
  }
  effect->props.SetDouble(kOfxImageEffectPropProjectPixelAspectRatio, pixelAspect_);
  effect->props.SetDouble(kOfxImageEffectPropFrameRate, rate);
  effect->props.SetInt(kOfxPropIsInteractive, 1);
  // Both clips are made whether or not the plug-in defined them; a defined one also brings along
  // its written properties.
  for (const char* name : {"Source", "Output"}) {
    auto clip = std::make_unique<HostClip>(SetKind::kClipInstance, version_);
    clip->bounds = {0, 0, width, height};
    clip->pixelAspect = pixelAspect_;
    clip->source = std::strcmp(name, "Source") == 0;
    const auto described = descriptor_.clips.find(name);
    // The copy comes first so that the host's values below replace whatever the descriptor held
    // under the same names, such as the type.
    if (described != descriptor_.clips.end()) clip->props.CopyWrittenFrom(described->second->props);
    clip->props.SetString(kOfxPropType, kOfxTypeClip);
    clip->props.SetString(kOfxPropName, name);
    clip->props.SetString(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
    clip->props.SetString(kOfxImageClipPropUnmappedPixelDepth, kOfxBitDepthFloat);
    clip->props.SetString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
    clip->props.SetString(kOfxImageClipPropUnmappedComponents, kOfxImageComponentRGBA);
    clip->props.SetString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    clip->props.SetDouble(kOfxImagePropPixelAspectRatio, clip->pixelAspect);
    clip->props.SetDouble(kOfxImageEffectPropFrameRate, rate);
    clip->props.SetInt(kOfxImageClipPropConnected, 1);
    // Set just where this version's clips have the property, so that an older host does not record
    // a refusal of its own.
    if (clip->props.Knows(kOfxImageClipPropThumbnail)) clip->props.SetInt(kOfxImageClipPropThumbnail, 0);
    effect->clips[name] = std::move(clip);
  }
  for (const std::string& name : descriptor_.paramOrder) {
    HostParam& described = *descriptor_.params.at(name);
    auto param = std::make_unique<HostParam>(described.type, version_);
    param->props.CopyWrittenFrom(described.props);
    // The plug-in's default becomes the starting value. Int gives 0 when no default was set, so
    // such a boolean starts as false.
    if (param->type == kOfxParamTypeBoolean) param->value = described.props.Int(kOfxParamPropDefault);
    effect->params[name] = std::move(param);
    effect->paramOrder.push_back(name);
  }
  const OfxStatus s = Action(kOfxActionCreateInstance, effect.get());
  if (status) *status = s;
  // With any other status the effect is destroyed on return and not added to instances_, and no
  // destroy action is sent for it.
  if (s != kOfxStatOK) return nullptr;
  instances_.push_back(std::move(effect));
  return instances_.back().get();
}

OfxStatus Host::DestroyInstance(HostEffect* effect) {
  // Sent while the effect still exists, because the plug-in may need its properties and parameters
  // to clean up. The instance is then dropped whatever the status, and the caller's pointer is no
  // longer valid.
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
  // Stored before the action, so that the plug-in reads the new value if it asks from inside it. A
  // name the effect does not have makes at throw std::out_of_range.
  effect->params.at(name)->value = value;
  PropSet in(SetKind::kInstanceChangedArgs, version_);
  in.SetString(kOfxPropType, kOfxTypeParameter);
  in.SetString(kOfxPropName, name);
  in.SetString(kOfxPropChangeReason, kOfxChangeUserEdited);
  in.SetDouble(kOfxPropTime, 0);
  for (int i = 0; i < 2; ++i) in.SetDouble(kOfxImageEffectPropRenderScale, 1, i);
  return Action(kOfxActionInstanceChanged, effect, &in);
}

namespace {
// Where an action renders: time, field, window and scale (isIdentity and render alike).
void SetRenderWhere(PropSet& in, double time, const OfxRectI& window, double scale) {
  in.SetDouble(kOfxPropTime, time);
  in.SetString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
  // The index walks the rectangle as x1, y1, x2, y2, the order in which the property keeps its
  // four ints.
  for (int i = 0; i < 4; ++i) in.SetInt(kOfxImageEffectPropRenderWindow, (&window.x1)[i], i);
  for (int i = 0; i < 2; ++i) in.SetDouble(kOfxImageEffectPropRenderScale, scale, i);
}
}  // namespace

// Asks about the Output clip's whole bounds. The caller gets the status alone, where kOfxStatOK
// means identity; the clip and time the plug-in names in out are dropped with it.
OfxStatus Host::IsIdentity(HostEffect* effect, double time, double scale) {
  PropSet in(SetKind::kIsIdentityArgs, version_);
  PropSet out(SetKind::kIsIdentityResults, version_);
  SetRenderWhere(in, time, Clip(effect, "Output").bounds, scale);
  return Action(kOfxImageEffectActionIsIdentity, effect, &in, &out);
}

OfxStatus Host::Render(HostEffect* effect, const RenderArgs& args) {
  PropSet in(SetKind::kRenderArgs, version_);
  OfxRectI window = args.window;
  // A window of four zeros stands for none given and becomes the Output clip's whole bounds.
  if (window.x1 == 0 && window.y1 == 0 && window.x2 == 0 && window.y2 == 0) window = Clip(effect, "Output").bounds;
  SetRenderWhere(in, args.time, window, args.scale);
  // What later versions of the standard added, where this host has it.
  if (version_ == HostVersion::kCurrent) {
    in.SetInt(kOfxImageEffectPropSequentialRenderStatus, args.sequence ? 1 : 0);
    in.SetInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
    // Tells the effect what the image data pointers are in this render: with opencl_ set,
    // FetchImage puts buffer handles there instead of host addresses.
    in.SetInt(kOfxImageEffectPropOpenCLEnabled, opencl_ ? 1 : 0);
#ifdef OFXHOST_HAVE_OPENCL
    if (opencl_) in.SetPointer(kOfxImageEffectPropOpenCLCommandQueue, opencl_->queue);
#endif
    in.SetInt(kOfxImageEffectPropCudaEnabled, 0);
    in.SetInt(kOfxImageEffectPropMetalEnabled, 0);
  }
  return Action(kOfxImageEffectActionRender, effect, &in);
}

// Makes a new image for each call, even for the same clip and time, and keeps it in images_ until
// ReleaseImage. Both clips start from zeros; a source is then drawn, while an output stays clear
// for the effect to fill.
HostImage* Host::FetchImage(HostClip* clip, double time) {
  auto image = std::make_unique<HostImage>(version_);
  const OfxRectI b = clip->bounds;
  const int width = b.x2 - b.x1;
  const int height = b.y2 - b.y1;
  {
    // Locked for taking a spare vector and again for adding the image, not while drawing, so
    // several threads can prepare images at the same time.
    std::lock_guard<std::mutex> hold(imagesMutex_);
    if (!sparePixels_.empty()) {
      image->pixels = std::move(sparePixels_.back());
      sparePixels_.pop_back();
    }
  }
  // Reusing a spare saves the allocation, but its old contents must go, hence assign and not
  // resize. Negative sizes count as 0. A 1920 by 1080 clip gets 8,294,400 floats.
  image->pixels.assign(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4, 0.0f);
  if (clip->source && clipPattern_ && width > 0 && height > 0) {
    ClipShape shape;
    shape.width = uint32_t(width);
    shape.height = uint32_t(height);
    // Converting a negative or too large double to uint32_t is undefined, so times outside the
    // range draw frame 0. NaN fails both comparisons and ends there too.
    DrawClipFloatRgba(shape, time > 0 && time < 1e9 ? uint32_t(time) : 0, image->pixels.data());
  } else if (clip->source) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The bounds' corner is added so that the pattern follows picture coordinates, not the
        // place in memory: a clip starting at x 5 shows in its first column what one starting at 0
        // shows in column 5.
        for (int c = 0; c < 4; ++c) image->pixels[(size_t(y) * width + x) * 4 + c] = PatternValue(x + b.x1, y + b.y1, c, time);
      }
    }
  }
  // Points into the image's own vector, which must not be resized while the effect holds the
  // image.
  void* data = image->pixels.data();
#ifdef OFXHOST_HAVE_OPENCL
  // A buffer that cannot be made leaves the image without data, which the effect refuses.
  if (opencl_) data = UploadImage(opencl_->context, image.get()) ? image->deviceBuffer : nullptr;
#endif
  image->output = !clip->source;
  image->props.SetString(kOfxPropType, kOfxTypeImage);
  image->props.SetPointer(kOfxImagePropData, data);
  // Four floats of four bytes make 16 bytes a pixel, with no padding between rows: 30720 for a
  // width of 1920.
  image->props.SetInt(kOfxImagePropRowBytes, width * 16);
  for (int i = 0; i < 4; ++i) {
    image->props.SetInt(kOfxImagePropBounds, (&b.x1)[i], i);
    image->props.SetInt(kOfxImagePropRegionOfDefinition, (&b.x1)[i], i);
  }
  for (int i = 0; i < 2; ++i) image->props.SetDouble(kOfxImageEffectPropRenderScale, 1, i);
  image->props.SetDouble(kOfxImagePropPixelAspectRatio, clip->pixelAspect);
  image->props.SetString(kOfxImagePropField, kOfxImageFieldNone);
  image->props.SetString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
  // Depth and components are taken from the clip as SetClipFormat left them. They change what is
  // declared, while the pixels remain four floats each.
  image->props.SetString(kOfxImageEffectPropPixelDepth, clip->depth);
  image->props.SetString(kOfxImageEffectPropComponents, clip->components);
  HostImage* raw = image.get();
  std::lock_guard<std::mutex> hold(imagesMutex_);
  // Keyed by the property set's address, the same address the plug-in holds as the image handle.
  // The image itself does not move when its pointer does, so raw stays valid.
  images_[&raw->props] = std::move(image);
  return raw;
}

void Host::ReleaseImage(PropSet* image) {
  std::lock_guard<std::mutex> hold(imagesMutex_);
  const auto it = images_.find(image);
  // A handle that is not in the map, such as one released already, is ignored.
  if (it == images_.end()) return;
  const bool output = it->second->output;
#ifdef OFXHOST_HAVE_OPENCL
  // Has to come before the copy below, because until then the effect's result exists only in the
  // device buffer.
  if (opencl_) DownloadImage(opencl_->queue, it->second.get());
#endif
  // Copied before the vector is moved to the spares. If several outputs are released, the last one
  // is what LastOutput returns.
  if (output) lastOutput_ = it->second->pixels;
  // At most four vectors are kept, which bounds the memory held between renders; beyond that the
  // pixels are freed with the image.
  if (sparePixels_.size() < 4) sparePixels_.push_back(std::move(it->second->pixels));
  images_.erase(it);
}

void Host::SetClipFormat(HostEffect* effect, const std::string& name, const std::string& depth,
                         const std::string& components) {
  HostClip& clip = Clip(effect, name);
  // Kept in two places: FetchImage labels new images from the fields, while the plug-in reads the
  // clip's properties. Changing one alone would make the clip and its images disagree. Images
  // already fetched keep their old labels.
  clip.depth = depth;
  clip.components = components;
  clip.props.SetString(kOfxImageEffectPropPixelDepth, depth);
  clip.props.SetString(kOfxImageEffectPropComponents, components);
}

std::vector<float> Host::LastOutput() {
  std::lock_guard<std::mutex> hold(imagesMutex_);
  return lastOutput_;
}

// Holds for the whole process and is not cleared by a new Host, so a test that turns it on has to
// turn it off again.
void Host::SetMultiThreadFails(bool fails) { g_multiThreadFails = fails; }

// Has its own mutex because an effect may post messages from its render threads. Messages stay in
// the order they arrive.
void Host::RecordMessage(PostedMessage message) {
  std::lock_guard<std::mutex> hold(messagesMutex_);
  messages_.push_back(std::move(message));
}

std::vector<Host::PostedMessage> Host::Messages() {
  std::lock_guard<std::mutex> hold(messagesMutex_);
  return messages_;
}

// Counts images fetched and not yet released. After a render it should be 0; a larger number means
// the effect kept some.
int Host::OutstandingImages() {
  std::lock_guard<std::mutex> hold(imagesMutex_);
  return int(images_.size());
}

}  // namespace ofxhost
