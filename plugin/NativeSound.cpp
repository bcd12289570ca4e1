/*
 * Captures the sound the host application plays, through PulseAudio functions looked up at run
 * time, and hands it on as 16-bit fragments. LoadNativeSound must find every function before
 * OpenNativeSound can connect, pick out the host's playback stream and, if it has more than two
 * channels, route it through an eight-channel dummy sink. StartCap then creates the record stream,
 * and repeated Process calls pump the main loop, whose callbacks deliver the data on the calling
 * thread. Callbacks report trouble only through error_, which Process answers by rebuilding the
 * stream. UnloadNativeSound undoes the routing while the function table is still filled, and only
 * then clears it.
 */
#include "plugin/NativeSound.h"

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "plugin/PluginLog.h"
#include "plugin/PulseSound.h"

#define PULS_LOG(level, ...) LogPrint(level, LogTimer(), "PULS", __VA_ARGS__)

namespace quorplug {
namespace {

// Every libpulse function the capture relies on, in lookup order; all must be found.
#define QUORVEL_PULSE_FUNCTIONS(X)                                                                               \
  X(pa_mainloop_new) X(pa_mainloop_free) X(pa_mainloop_get_api) X(pa_mainloop_iterate) X(pa_context_new)         \
  X(pa_context_connect) X(pa_context_set_state_callback) X(pa_context_get_state) X(pa_context_disconnect)       \
  X(pa_context_unref) X(pa_context_errno) X(pa_context_get_client_info_list) X(pa_context_get_sink_input_info_list) \
  X(pa_context_get_sink_input_info) X(pa_context_get_sink_info_list) X(pa_context_get_sink_info_by_index)       \
  X(pa_context_get_server_info) X(pa_context_get_source_info_list) X(pa_context_get_source_info_by_index)       \
  X(pa_context_get_source_output_info) X(pa_context_get_source_output_info_list) X(pa_context_load_module)      \
  X(pa_context_unload_module) X(pa_context_move_sink_input_by_index) X(pa_context_move_source_output_by_index)  \
  X(pa_stream_new) X(pa_stream_set_state_callback) X(pa_stream_set_read_callback) X(pa_stream_set_monitor_stream) \
  X(pa_stream_connect_record) X(pa_stream_disconnect) X(pa_stream_unref) X(pa_stream_peek) X(pa_stream_drop)    \
  X(pa_stream_get_state) X(pa_stream_get_sample_spec) X(pa_stream_get_buffer_attr) X(pa_stream_is_suspended)    \
  X(pa_stream_get_device_name) X(pa_stream_get_device_index) X(pa_channel_position_to_string)                   \
  X(pa_operation_get_state) X(pa_operation_unref) X(pa_strerror) X(pa_context_move_source_output_by_name)       \
  X(pa_context_move_sink_input_by_name) X(pa_context_set_sink_input_volume) X(pa_context_drain)                 \
  X(pa_stream_set_suspended_callback) X(pa_stream_get_context) X(pa_channel_map_init_auto)                      \
  X(pa_channel_position_to_pretty_string) X(pa_proplist_iterate) X(pa_proplist_get)

// One pointer per listed function, typed from the library's own header by decltype, so a name
// added to the list gets its field here and its lookup in LoadNativeSound together. Nothing refers
// to the functions themselves, so the plugin loads on systems without libpulse.
struct PulseFunctions {
#define QUORVEL_PULSE_POINTER(name) decltype(&::name) name = nullptr;
  QUORVEL_PULSE_FUNCTIONS(QUORVEL_PULSE_POINTER)
#undef QUORVEL_PULSE_POINTER
};

// All pointers are null until LoadNativeSound has found every one, and null again after a failed
// load or an unload. A non-null g_library is therefore the sign that calls through g_pa can be
// made.
PulseFunctions g_pa;
void* g_library = nullptr;
const char* g_libraryNames[2] = {"libpulse.so", "libpulse.so.0"};
// The single capture object. OpenNativeSound hands out a pointer to it, so the caller never
// deletes what it receives, and a second open works on the same connection and state.
CPulseMain g_pulse;

// The same name is written out inside the module arguments below, and its monitor is the
// loopback's source; a change here has to be made in those strings too.
constexpr const char* kDummySink = "null_sink_8";
constexpr const char* kAutoNull = "auto_null";
constexpr const char* kArgsN1 =
    "sink_name=null_sink_8 sink_properties='device.description=\"Dummy-7.1-Output\" media.role=\"production\"' "
    "format=s16le rate=48000 channels=8 "
    "channel_map=\"front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right\"";
// No sink is named, so the loopback plays to the default one: sound sent to the dummy sink stays
// audible while it is being recorded. source_dont_move keeps it tied to the dummy's monitor.
constexpr const char* kArgsL1 =
    "source=null_sink_8.monitor format=s16le rate=48000 channels=8 source_dont_move=yes latency_msec=10 "
    "channel_map=\"front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right\" "
    "sink_input_properties='media.name=\"LoopMonitor\" media.role=\"production\"' "
    "source_output_properties='media.name=\"LoopMonitor\" media.role=\"production\"' ";
// For the case where auto_null is the default sink. There is no real output to feed then, so this
// sink is loaded without a loopback.
constexpr const char* kArgsN2 =
    "sink_name=null_sink_8 sink_properties=device.description=Dummy-7.1-Output format=s16le rate=48000 channels=8 "
    "channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right";
// A sink or source still starting is waited for at most this long.
constexpr auto kInitWait = std::chrono::seconds(2);

// Used for log text only; states without a case of their own, such as one still initialising, come
// out as NONINTEREST.
const char* StateText(int state) {
  switch (state) {
    case 0: return "RUNNING";
    case 1:
    case -1: return "IDLE";
    case 2: return "SUSPEND";
    default: return "NONINTEREST";
  }
}

const char* ContextError(pa_context* context) {
  return context ? g_pa.pa_strerror(g_pa.pa_context_errno(context)) : "no context";
}

// Copies the values Process later compares to notice a changed source, so the first reading and
// the periodic one must both go through here. The two latencies are added in microseconds before
// the division: 25000 + 15400 gives 40 ms.
void FillHostRecord(const pa_sink_input_info& info, CPulseLoop::SinkInputInfo& record) {
  record.client = info.client;
  record.sinkInput = info.index;
  record.sink = info.sink;
  record.latencyMs = uint32_t((info.buffer_usec + info.sink_usec) / 1000);
  record.channels = info.sample_spec.channels;
  record.rate = info.sample_spec.rate;
  record.map = info.channel_map;
}

// The result record of a query and the request's callback that fills it.
template <class Result, class Info>
struct Query {
  // Starts as the answer for "not found" and stays so when the request fails or nothing matches.
  // Where Result is a pointer, the caller's record is written in place and left as it was if no
  // entry arrives.
  Result result;
  std::function<void(const Info&, Result&)> take;
  // libpulse calls this once per entry with eol 0, then once more with a non-zero eol and no
  // entry, for the end of the list or an error. Only real entries reach take.
  static void OnInfo(pa_context*, const Info* info, int eol, void* self) {
    auto* query = static_cast<Query*>(self);
    if (eol == 0 && info) query->take(*info, query->result);
  }
};

void OnSuccess(pa_context*, int success, void* result) { *static_cast<bool*>(result) = success != 0; }
void OnIndex(pa_context*, uint32_t index, void* result) { *static_cast<uint32_t*>(result) = index; }

}  // namespace

// Has to run before LoadNativeSound to have an effect. A null restores that position's default
// name. The pointers are kept, not the characters, so the strings must live until the load is
// over.
void SetPulseLibraryNamesForTest(const char* first, const char* second) {
  g_libraryNames[0] = first ? first : "libpulse.so";
  g_libraryNames[1] = second ? second : "libpulse.so.0";
}

// ---- Queries ----

void CPulseLoop::Complete(pa_operation* operation) {
  // libpulse returns no operation when a request could not be sent; the caller's preset "not
  // found" value then stands as the result.
  if (!operation) return;
  while (g_pa.pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    // A broken loop would otherwise spin: the operation is given up with it.
    if (g_pa.pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
  }
  g_pa.pa_operation_unref(operation);
}

// Returns the match numbered skip, counting from 0, or PA_INVALID_INDEX when there are fewer. If
// clients #4 and #7 match, skip 1 passes over #4 and returns 7. The comparison is case-sensitive
// and accepts the pattern anywhere in the name.
uint32_t CPulseLoop::SeekClientByPattern(const char* pattern, int skip) {
  int seen = 0;
  Query<uint32_t, pa_client_info> query{PA_INVALID_INDEX, [&](const pa_client_info& info, uint32_t& result) {
                                          if (!info.name || !std::strstr(info.name, pattern)) return;
                                          if (seen++ == skip) result = info.index;
                                        }};
  Complete(g_pa.pa_context_get_client_info_list(context_, decltype(query)::OnInfo, &query));
  return query.result;
}

void CPulseLoop::SeekInputOfClient(uint32_t client, SinkInputInfo& record) {
  // Cleared first because FindHostStream reuses one record for several clients: without this, an
  // index left from an earlier search would pass for a stream of this client.
  record.sinkInput = PA_INVALID_INDEX;
  // The whole list is walked without stopping at a match, so for a client with several sink-inputs
  // the last one listed is kept.
  Query<SinkInputInfo*, pa_sink_input_info> query{&record, [client](const pa_sink_input_info& info, SinkInputInfo*& r) {
                                                    if (info.client == client) FillHostRecord(info, *r);
                                                  }};
  Complete(g_pa.pa_context_get_sink_input_info_list(context_, decltype(query)::OnInfo, &query));
}

// Leaves the record untouched when the sink-input no longer exists. Process depends on this: it
// presets invalid indexes and reads them back as a change.
void CPulseLoop::UpdateInputInfo(uint32_t sinkInput, SinkInputInfo& record) {
  Query<SinkInputInfo*, pa_sink_input_info> query{
      &record, [](const pa_sink_input_info& info, SinkInputInfo*& r) { FillHostRecord(info, *r); }};
  Complete(g_pa.pa_context_get_sink_input_info(context_, sinkInput, decltype(query)::OnInfo, &query));
}

// Returns the source that records what the given sink plays, or PA_INVALID_INDEX when the sink is
// not listed.
uint32_t CPulseLoop::SeekMonitorOfSink(uint32_t sink) {
  Query<uint32_t, pa_sink_info> query{PA_INVALID_INDEX, [sink](const pa_sink_info& info, uint32_t& result) {
                                        if (info.index == sink) result = info.monitor_source;
                                      }};
  Complete(g_pa.pa_context_get_sink_info_list(context_, decltype(query)::OnInfo, &query));
  return query.result;
}

// Shared name lookup for sinks and sources: list is the libpulse listing function and Info its
// entry type. The name must match in full, unlike the substring search for clients.
template <class Info, class List>
uint32_t CPulseLoop::IndexOfNamed(List list, const std::string& name) {
  Query<uint32_t, Info> query{PA_INVALID_INDEX, [&name](const Info& info, uint32_t& result) {
                                if (info.name && name == info.name) result = info.index;
                              }};
  Complete(list(context_, Query<uint32_t, Info>::OnInfo, &query));
  return query.result;
}

// Asks once for the state of a sink or source and returns invalid when the server gives no entry.
// The state is widened to int so that sinks and sources, which have different enum types, share
// this code and the log text.
template <class Info, class ByIndex>
int CPulseLoop::StateOf(ByIndex byIndex, uint32_t index, int invalid) {
  Query<std::pair<int, std::string>, Info> query{
      {invalid, ""}, [](const Info& info, std::pair<int, std::string>& result) {
        result = {int(info.state), info.name ? info.name : ""};
      }};
  Complete(byIndex(context_, index, Query<std::pair<int, std::string>, Info>::OnInfo, &query));
  PULS_LOG(3, "%s state: %s", query.result.second.c_str(), StateText(query.result.first));
  return query.result.first;
}

uint32_t CPulseLoop::SeekSinkByName(const std::string& name) {
  return IndexOfNamed<pa_sink_info>(g_pa.pa_context_get_sink_info_list, name);
}

// Sets params.found only when the sink answered, so a caller can tell a vanished sink from one
// with few channels.
void CPulseLoop::GetSinkParams(uint32_t sink, SinkParams& params) {
  Query<SinkParams*, pa_sink_info> query{&params, [](const pa_sink_info& info, SinkParams*& p) {
                                           p->channels = info.sample_spec.channels;
                                           p->rate = info.sample_spec.rate;
                                           p->found = true;
                                         }};
  Complete(g_pa.pa_context_get_sink_info_by_index(context_, sink, decltype(query)::OnInfo, &query));
}

// Server info arrives in a single callback without an eol flag, so this request cannot use Query
// and brings its own callback. The name comes back empty when the server reports no default sink
// or the request fails.
std::string CPulseLoop::DefaultSinkName() {
  struct Result {
    std::string name;
  } result;
  Complete(g_pa.pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* self) {
        if (info && info->default_sink_name) static_cast<Result*>(self)->name = info->default_sink_name;
      },
      &result));
  PULS_LOG(3, "Default system sink: %s", result.name.c_str());
  return result.name;
}

uint32_t CPulseLoop::SeekSourceByName(const std::string& name) {
  return IndexOfNamed<pa_source_info>(g_pa.pa_context_get_source_info_list, name);
}

std::string CPulseLoop::SeekSourceByIndex(uint32_t index) {
  Query<std::string, pa_source_info> query{{}, [index](const pa_source_info& info, std::string& result) {
                                             if (info.index == index && info.name) result = info.name;
                                           }};
  Complete(g_pa.pa_context_get_source_info_list(context_, decltype(query)::OnInfo, &query));
  return query.result;
}

// Asked again for each recorder just before it is moved, because the server may have moved it in
// the meantime.
uint32_t CPulseLoop::GetSourceOfOutput(uint32_t sourceOutput) {
  Query<uint32_t, pa_source_output_info> query{
      PA_INVALID_INDEX, [](const pa_source_output_info& info, uint32_t& result) { result = info.source; }};
  Complete(g_pa.pa_context_get_source_output_info(context_, sourceOutput, decltype(query)::OnInfo, &query));
  return query.result;
}

void CPulseLoop::GetIdxListSourceOutputsOf(uint32_t source, std::vector<uint32_t>& list) {
  Query<std::vector<uint32_t>*, pa_source_output_info> query{
      &list, [source](const pa_source_output_info& info, std::vector<uint32_t>*& l) {
        if (info.source == source) l->push_back(info.index);
      }};
  Complete(g_pa.pa_context_get_source_output_info_list(context_, decltype(query)::OnInfo, &query));
}

// Returns PA_INVALID_INDEX if the module could not be loaded. Callers keep the index, since it is
// what RemoveModule needs to take the module out again.
uint32_t CPulseLoop::InsertModule(const char* name, const char* arguments) {
  uint32_t index = PA_INVALID_INDEX;
  Complete(g_pa.pa_context_load_module(context_, name, arguments, OnIndex, &index));
  PULS_LOG(3, "Module Loaded idx #%u", index);
  return index;
}

bool CPulseLoop::RemoveModule(uint32_t index) {
  bool success = false;
  Complete(g_pa.pa_context_unload_module(context_, index, OnSuccess, &success));
  PULS_LOG(3, "Module Unload state %i", int(success));
  return success;
}

bool CPulseLoop::MoveSinkInputTo(uint32_t sinkInput, uint32_t sink) {
  bool success = false;
  Complete(g_pa.pa_context_move_sink_input_by_index(context_, sinkInput, sink, OnSuccess, &success));
  PULS_LOG(3, "Moving of input %u to sink %u - %s", sinkInput, sink, success ? "success" : "FAIL");
  return success;
}

bool CPulseLoop::MoveSourceOutputTo(uint32_t sourceOutput, uint32_t source) {
  bool success = false;
  Complete(g_pa.pa_context_move_source_output_by_index(context_, sourceOutput, source, OnSuccess, &success));
  PULS_LOG(3, "Moving of output %u to source %u - %s", sourceOutput, source, success ? "success" : "FAIL");
  if (!success) PULS_LOG(5, "err %s", ContextError(context_));
  return success;
}

// Despite the name this makes one query and returns at once; the waiting is done by waitWhile in
// AddAgent. A sink that is gone gives PA_SINK_INVALID_STATE, which differs from PA_SINK_INIT and
// so ends that wait.
int CPulseLoop::WaitSinkInit(uint32_t sink) {
  return StateOf<pa_sink_info>(g_pa.pa_context_get_sink_info_by_index, sink, PA_SINK_INVALID_STATE);
}

// Also a single query. A source the server does not know gives PA_SOURCE_INVALID_STATE, the value
// AddAgent waits on until the new monitor answers.
int CPulseLoop::WaitSourceInit(uint32_t source) {
  return StateOf<pa_source_info>(g_pa.pa_context_get_source_info_by_index, source, PA_SOURCE_INVALID_STATE);
}

// ---- Capture ----

bool CPulseMain::SetupFmt(int channels, int rate, int sampleType) {
  if (channels > 0 && uint32_t(channels) <= host_.channels) streamChannels_ = uint32_t(channels);
  if (rate > 0) streamRate_ = rate;
  PULS_LOG(3, "SetupFmt %ux%u", streamChannels_, uint32_t(streamRate_));
  return sampleType == 0;
}

bool CPulseMain::StartCap(CSoundCapCallback* callback) {
  DeleteStream();
  // Set before the stream is created because CreateStream already calls SoundRestarted on it.
  callback_ = callback;
  // If the connection attempt itself fails, error_ is left at 3, so later Process calls look for
  // the host and try again even though this returns false.
  if (!CreateStream()) {
    DeleteStream();
    return false;
  }
  return true;
}

void CPulseMain::StopCap() {
  DeleteStream();
  // Nothing is rebuilt once the capture is stopped.
  error_ = 0;
  callback_ = nullptr;
}

void CPulseMain::DeleteStream() {
  if (!stream_) return;
  PULS_LOG(3, "%s", "DeleteStream");
  // Only a stream whose connect request was accepted is disconnected. The reference from
  // pa_stream_new is given back in both cases.
  if (connected_) g_pa.pa_stream_disconnect(stream_);
  g_pa.pa_stream_unref(stream_);
  stream_ = nullptr;
  connected_ = false;
}

// Blocks until the server accepts or refuses. A connection that is already up is reused, so
// opening again after a close costs nothing here. On failure, whatever was created is released
// again.
bool CPulseMain::Connect() {
  if (loop_ && loopApi_ && context_) return true;
  loop_ = g_pa.pa_mainloop_new();
  loopApi_ = loop_ ? g_pa.pa_mainloop_get_api(loop_) : nullptr;
  context_ = loopApi_ ? g_pa.pa_context_new(loopApi_, "Quorvel") : nullptr;
  if (context_) {
    // 0 means still pending, 1 ready and -1 failed. It is reset before the callback is installed,
    // so a value left from an earlier connection cannot end the wait below.
    contextState_ = 0;
    g_pa.pa_context_set_state_callback(context_, OnContextState, this);
    if (g_pa.pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) contextState_ = -1;
    while (contextState_ == 0) {
      if (g_pa.pa_mainloop_iterate(loop_, 1, nullptr) < 0) contextState_ = -1;
    }
  }
  if (contextState_ == 1) {
    appName_ = "Quorvel";
    // Searched for in client names. Our own client name does not contain it, so the plugin cannot
    // pick itself as the host.
    pattern_ = "resolve";
    PULS_LOG(3, "Successfully connected to PulseAudio");
    return true;
  }
  Disconnect();
  PULS_LOG(5, "Can't create connection to PulseAudio");
  return false;
}

// The context goes before the loop because it works through that loop's API. Each pointer is
// checked, so this also cleans up after a Connect that got only part of the way.
void CPulseMain::Disconnect() {
  if (context_) {
    PULS_LOG(3, "Destroy context");
    g_pa.pa_context_disconnect(context_);
    g_pa.pa_context_unref(context_);
    context_ = nullptr;
  }
  if (loop_) g_pa.pa_mainloop_free(loop_);
  loop_ = nullptr;
  loopApi_ = nullptr;
  contextState_ = -1;
}

void CPulseMain::OnContextState(pa_context* context, void* self) {
  auto* main = static_cast<CPulseMain*>(self);
  switch (g_pa.pa_context_get_state(context)) {
    case PA_CONTEXT_READY: main->contextState_ = 1; break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: main->contextState_ = -1; break;
    // The steps on the way to ready leave the state at 0, which keeps Connect iterating.
    default: break;
  }
}

bool CPulseMain::FindHostStream() {
  PULS_LOG(3, "Seek pattern %s", pattern_.c_str());
  int matched = 0;
  bool found = false;
  // Several clients may carry the name without playing anything, so matches are tried in turn
  // until one has a sink-input. Each round lists the clients afresh with a higher skip: with
  // matches #4 (silent) and #7 (playing), k = 0 is passed over and k = 1 is taken.
  for (int k = 0;; ++k) {
    const uint32_t client = SeekClientByPattern(pattern_.c_str(), k);
    if (client == PA_INVALID_INDEX) break;
    ++matched;
    PULS_LOG(3, "Client found idx #%u", client);
    SeekInputOfClient(client, host_);
    if (host_.sinkInput != PA_INVALID_INDEX) {
      found = true;
      break;
    }
    PULS_LOG(5, "Has no sink-inputs");
  }
  if (!found) {
    if (matched > 0) {
      PULS_LOG(5, "Found %i clents but no sink-inputs", matched);
    } else {
      PULS_LOG(5, "Client \"%s\" not found", pattern_.c_str());
    }
    return false;
  }
  // The monitor belongs to the sink the stream plays to now, so it is looked up on every search,
  // including the restarts done by Process.
  monitor_ = SeekMonitorOfSink(host_.sink);
  PULS_LOG(3, "Found Client for '%s' - #%u, Input #%u, Sink #%u", pattern_.c_str(), host_.client, host_.sinkInput,
           host_.sink);
  PULS_LOG(3, "Native format of client %ux%uHz, monitoring source #%u", host_.channels, host_.rate, monitor_);
  return true;
}

// Prepares the capture but records nothing until StartCap. Returns null without a loaded library,
// a server connection or a playing host stream; in the last case the connection is kept for the
// next attempt.
CSoundCap* CPulseMain::Open(CSoundCapCallback* callback) {
  if (!g_library || !Connect()) return nullptr;
  if (!FindHostStream()) return nullptr;
  if (host_.channels > 2) {
    PULS_LOG(3, "Check if 7.1 agent required");
    const uint32_t sink = host_.sink;
    AddAgent();
    // Recorded from the monitor of the sink the stream now plays to: the stream restricted to the
    // host's sink-input cannot connect to another sink's monitor.
    if (host_.sink != sink) monitor_ = SeekMonitorOfSink(host_.sink);
  }
  streamChannels_ = host_.channels;
  streamRate_ = int(host_.rate);
  callback_ = callback;
  // Puts the first check of the source one full interval after opening.
  lastCheck_ = Now();
  return this;
}

// Gives the host an eight-channel sink when the default one has fewer. On failure it simply
// returns: host_.sink is not changed, so Open goes on with the monitor already found, and modules
// loaded up to then stay recorded for Unload.
void CPulseMain::AddAgent() {
  const std::string defaultSink = DefaultSinkName();
  const uint32_t defaultIndex = SeekSinkByName(defaultSink);
  if (defaultIndex != PA_INVALID_INDEX) {
    SinkParams params;
    GetSinkParams(defaultIndex, params);
    if (params.found && params.channels >= 8) {
      PULS_LOG(3, "7.1 agent not required or already inserted");
      return;
    }
  }
  // Waits while the sink or source reports the state given (bounded: a vanished one never changes).
  auto waitWhile = [](auto query, int state) {
    // Returns true once the state differs from the given one and false when time runs out. There
    // is no pause in the loop because each query already blocks for a reply from the server.
    const auto end = std::chrono::steady_clock::now() + kInitWait;
    int now = query();
    while (now == state && std::chrono::steady_clock::now() < end) now = query();
    return now != state;
  };
  if (defaultSink.empty()) {
    PULS_LOG(5, "Failed to install Dummy Output");
    return;
  }
  if (defaultSink != kAutoNull) {
    // A dummy sink that exists already is used as it is. nullSinkModule_ then stays invalid, so
    // Unload does not remove a module this run did not load.
    uint32_t sink = SeekSinkByName(kDummySink);
    if (sink != PA_INVALID_INDEX) {
      PULS_LOG(3, "dummy 7.1 already exist");
    } else {
      PULS_LOG(3, "Load module %s with params:", "module-null-sink");
      PULS_LOG(3, "%s", kArgsN1);
      nullSinkModule_ = InsertModule("module-null-sink", kArgsN1);
      if (nullSinkModule_ == PA_INVALID_INDEX) {
        PULS_LOG(5, "Failed to install Dummy Output");
        return;
      }
      sink = SeekSinkByName(kDummySink);
      waitWhile([&] { return WaitSinkInit(sink); }, PA_SINK_INIT);
      PULS_LOG(3, "Load module %s with params:", "module-loopback");
      PULS_LOG(3, "%s", kArgsL1);
      // Loaded after the null sink, whose monitor is its source, and before the host is moved, so
      // that the host's sound has a way to the real output from the start.
      loopbackModule_ = InsertModule("module-loopback", kArgsL1);
      if (loopbackModule_ == PA_INVALID_INDEX) {
        PULS_LOG(5, "Failed to install Dummy Output");
        return;
      }
      sink = SeekSinkByName(kDummySink);
      if (sink == PA_INVALID_INDEX) {
        PULS_LOG(5, "No Dummy 7.1 Sink exist - FAIL");
        return;
      }
    }
    if (host_.sink == sink) {
      PULS_LOG(3, "dummy 7.1 already used as sink for resolve");
      return;
    }
    PULS_LOG(3, "Move Resolve Sink-Input #%u from Sink #%u to new Sink #%u", host_.sinkInput, host_.sink, sink);
    if (!MoveSinkInputTo(host_.sinkInput, sink)) {
      PULS_LOG(5, "Moving of Sink-Input FAIL");
      return;
    }
    // Only the first sink is remembered: if the routing runs again before Unload, the original
    // home is not overwritten by a later one.
    if (hostHomeSink_ == PA_INVALID_INDEX) hostHomeSink_ = host_.sink;
    // Must follow the move, because Process compares this index with the server's and would
    // otherwise report a changed source at its first check.
    host_.sink = sink;
    PULS_LOG(3, "Success");
    return;
  }
  PULS_LOG(3, "Replace auto_null sink by dummy 7.1");
  std::vector<uint32_t> recorders;
  // auto_null is the sink PulseAudio offers when there is no other, and it can go away as soon as
  // another appears. Its recorders are therefore listed before the new sink is loaded.
  const uint32_t autoMonitor = SeekSourceByName("auto_null.monitor");
  if (autoMonitor != PA_INVALID_INDEX) GetIdxListSourceOutputsOf(autoMonitor, recorders);
  PULS_LOG(3, "Load module %s with params:", "module-null-sink");
  PULS_LOG(3, "%s", kArgsN2);
  // Remembered too, so that unload leaves the server as it found it.
  nullSinkModule_ = InsertModule("module-null-sink", kArgsN2);
  if (nullSinkModule_ == PA_INVALID_INDEX) {
    PULS_LOG(5, "Failed to install Dummy Output");
    return;
  }
  const uint32_t sink = SeekSinkByName(kDummySink);
  waitWhile([&] { return WaitSinkInit(sink); }, PA_SINK_INIT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint32_t monitor = SeekMonitorOfSink(sink);
  if (monitor == PA_INVALID_INDEX) return;
  // Waits for the monitor to answer at all, since -1 is what StateOf returns for a source the
  // server does not know yet. After two seconds without an answer the routing is given up.
  if (!waitWhile([&] { return WaitSourceInit(monitor); }, -1)) {
    PULS_LOG(5, "Failed to install Dummy Output");
    return;
  }
  MoveRecordersTo(monitor, recorders);
  if (hostHomeSink_ == PA_INVALID_INDEX) hostHomeSink_ = host_.sink;
  // No move is requested for the host stream in this branch; only the record changes. If the
  // server reports another sink for it, the check in Process sees the difference and restarts the
  // capture.
  host_.sink = sink;
}

void CPulseMain::MoveRecordersTo(uint32_t monitor, const std::vector<uint32_t>& recorders) {
  PULS_LOG(3, "Moving all %i source-outputs to new monitor #%u", int(recorders.size()), monitor);
  for (const uint32_t output : recorders) {
    const uint32_t source = GetSourceOfOutput(output);
    // A recorder the server has already put on the new monitor is left out of movedRecorders_, so
    // Unload does not touch it either.
    if (source == monitor) {
      PULS_LOG(3, "#%u already moved", output);
      continue;
    }
    PULS_LOG(3, "SourceOutput %u has Source %u need to be moved to %u", output, source, monitor);
    if (MoveSourceOutputTo(output, monitor)) {
      // The source is the one read before the move; Unload uses the pair to send the recorder
      // back.
      movedRecorders_.emplace_back(output, source);
    } else {
      PULS_LOG(5, "Moving of #%u FAILs", output);
    }
  }
}

bool CPulseMain::CreateStream() {
  PULS_LOG(3, "%s", "CreateStream");
  pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(streamRate_), uint8_t(streamChannels_)};
  pa_channel_map map = host_.map;
  // When fewer channels are recorded than the host plays, the map keeps its first positions: 2 of
  // 6 leaves the first two. The map and the sample spec must agree on the count for the stream to
  // be created.
  if (map.channels > streamChannels_) map.channels = uint8_t(streamChannels_);
  for (uint32_t c = 0; c < streamChannels_; ++c) {
    const char* name = c < map.channels ? g_pa.pa_channel_position_to_string(map.map[c]) : nullptr;
    PULS_LOG(3, "Chan %i - %i %s", int(c), c < map.channels ? int(map.map[c]) : -1, name ? name : "N/A");
  }
  char streamName[256];
  std::snprintf(streamName, sizeof(streamName), "%s-Record", appName_.c_str());
  PULS_LOG(3, "Try to create stream \"%s\" with %ux%u map %ich", streamName, streamChannels_, uint32_t(streamRate_),
           int(map.channels));
  stream_ = g_pa.pa_stream_new(context_, streamName, &spec, &map);
  if (!stream_) {
    PULS_LOG(5, "Can't create stream. Error: %s", ContextError(context_));
    return false;
  }
  g_pa.pa_stream_set_state_callback(stream_, OnStreamState, this);
  g_pa.pa_stream_set_read_callback(stream_, OnStreamRead, this);
  // The -1 fields leave the choice to the server. The fragment size is a sixtieth of a second of
  // 16-bit sound: at 48000 Hz and 2 channels, 800 x 2 x 2 = 3200 bytes.
  pa_buffer_attr attributes{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                            uint32_t(streamRate_ / 60) * streamChannels_ * 2};
  const std::string source = SeekSourceByIndex(monitor_);
  // Narrows the recording to the host's own sink-input instead of everything the sink plays, and
  // has to be set before connecting. A failure is logged but does not stop the connection.
  if (g_pa.pa_stream_set_monitor_stream(stream_, host_.sinkInput) < 0) {
    PULS_LOG(5, "ERROR connection to Input #%u of source - %s", host_.sinkInput, source.c_str());
  } else {
    PULS_LOG(3, "SUCCESS connection to Input #%u of source - %s", host_.sinkInput, source.c_str());
  }
  // Success here only means that the request was sent. A refusal by the server arrives later in
  // OnStreamState, which sets error_ to 1.
  connected_ = g_pa.pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attributes,
                                             pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NO_REMAP_CHANNELS |
                                                               0x2010)) == 0;
  if (!connected_) {
    PULS_LOG(5, "pa_stream_connect_record() failed: %s", ContextError(context_));
    DeleteStream();
    error_ = 3;
    return false;
  }
  PULS_LOG(3, "Recording Stream connected");
  error_ = 0;
  // Reached for the first stream as well as for each rebuilt one, so the receiver can start its
  // timeline anew each time.
  if (callback_) callback_->SoundRestarted();
  return true;
}

void CPulseMain::OnStreamState(pa_stream* stream, void* self) {
  auto* main = static_cast<CPulseMain*>(self);
  switch (g_pa.pa_stream_get_state(stream)) {
    case PA_STREAM_CREATING:
    case PA_STREAM_TERMINATED: break;
    case PA_STREAM_READY: {
      const pa_sample_spec* spec = g_pa.pa_stream_get_sample_spec(stream);
      PULS_LOG(3, "Stream created %ix%uHz", spec ? int(spec->channels) : 0, spec ? spec->rate : 0);
      const char* device = g_pa.pa_stream_get_device_name(stream);
      PULS_LOG(3, "Use device %s (%u, %ssuspended)", device ? device : "", g_pa.pa_stream_get_device_index(stream),
               g_pa.pa_stream_is_suspended(stream) == 1 ? "" : "not ");
      if (const pa_buffer_attr* attributes = g_pa.pa_stream_get_buffer_attr(stream)) {
        PULS_LOG(3, "Buffer metrics: maxlength=%u, fragsize=%u", attributes->maxlength, attributes->fragsize);
      } else {
        PULS_LOG(3, "pa_stream_get_buffer_attr() failed: %s", ContextError(main->context_));
      }
      break;
    }
    // Any state not listed above, a failed stream among them, only raises the flag. The stream is
    // deleted later by Process, outside this callback.
    default:
      PULS_LOG(5, "Stream error: %s", ContextError(main->context_));
      main->error_ = 1;
      break;
  }
}

// Takes one fragment per call. The data belongs to libpulse and is valid only until the drop
// below, so the receiver has to copy what it wants to keep. The length passed on is in bytes.
void CPulseMain::OnStreamRead(pa_stream* stream, size_t, void* self) {
  auto* main = static_cast<CPulseMain*>(self);
  const void* data = nullptr;
  size_t length = 0;
  if (g_pa.pa_stream_peek(stream, &data, &length) < 0) {
    PULS_LOG(5, "pa_stream_peek() failed: %s", ContextError(main->context_));
    main->error_ = 1;
    return;
  }
  // Nothing queued: nothing to drop.
  if (length == 0) return;
  // With no data the fragment is a hole in the recording: it is delivered as silence of its
  // length (null data), so that the timeline keeps its place.
  if (main->callback_) {
    main->callback_->SoundDataArrived(data, int(length), int(main->streamChannels_), main->streamRate_, 0);
  }
  // Each successful peek with a length needs its drop, for holes too; without it the next peek
  // would return the same fragment again.
  g_pa.pa_stream_drop(stream);
}

// To be called repeatedly: each call gives the loop one turn without blocking, then or in a later
// call rebuilds the stream if error_ is set. The codes are 1 for a stream or read failure, 2 for a
// changed source and 3 for a failed connect. The result tells whether the loop last ran properly,
// not whether sound is arriving.
bool CPulseMain::Process() {
  const double now = Now();
  // The absolute difference lets the check run even if the clock has jumped backwards.
  // UpdateInputInfo waits for the server, which is why it is not done on each call.
  if (error_ == 0 && std::abs(now - lastCheck_) >= checkInterval_) {
    lastCheck_ = now;
    SinkInputInfo fresh;
    // If the stream has vanished, nothing overwrites these values, so the comparison below fails
    // and the search for a new stream begins.
    fresh.client = fresh.sinkInput = fresh.sink = PA_INVALID_INDEX;
    UpdateInputInfo(host_.sinkInput, fresh);
    if (fresh.client != host_.client || fresh.sinkInput != host_.sinkInput || fresh.sink != host_.sink ||
        fresh.channels != host_.channels || fresh.rate != host_.rate) {
      PULS_LOG(5, "Error: the source changed");
      error_ = 2;
    }
  }
  if (error_ == 0) {
    pumped_ = loop_ && g_pa.pa_mainloop_iterate(loop_, 0, nullptr) >= 0;
    return pumped_;
  }
  // A missing host stream is looked for at most once per check interval.
  if (std::abs(now - lastSeek_) < checkInterval_) return pumped_;
  lastSeek_ = now;
  PULS_LOG(5, "Error #%i handled, restart stream", error_);
  DeleteStream();
  // error_ stays set when no host stream is found, so the search repeats after the next interval
  // until one appears.
  if (!FindHostStream()) return pumped_;
  // The restart goes back to the host's native format and drops a choice made through SetupFmt.
  // Each delivered fragment carries its channel count and rate, so the receiver can see the
  // difference.
  streamChannels_ = host_.channels;
  streamRate_ = int(host_.rate);
  lastCheck_ = now;
  if (CreateStream()) PULS_LOG(3, "Restarted successfully");
  return pumped_;
}

// Undoes AddAgent in an order that matters: the loopback and the moved recorders leave the dummy's
// monitor first, then the host stream leaves the sink, and only then is the sink's module removed.
// All of it needs the connection, so Disconnect comes last.
void CPulseMain::Unload() {
  DeleteStream();
  if (loopbackModule_ != PA_INVALID_INDEX) {
    PULS_LOG(3, "Try to Unload module #%u", loopbackModule_);
    RemoveModule(loopbackModule_);
    loopbackModule_ = PA_INVALID_INDEX;
  }
  for (const auto& [output, source] : movedRecorders_) MoveSourceOutputTo(output, source);
  movedRecorders_.clear();
  if (nullSinkModule_ != PA_INVALID_INDEX) {
    // Back to where it played before, or to the default sink when that is gone.
    if (hostHomeSink_ == PA_INVALID_INDEX || !MoveSinkInputTo(host_.sinkInput, hostHomeSink_)) {
      MoveSinkInputTo(host_.sinkInput, SeekSinkByName(DefaultSinkName()));
    }
    PULS_LOG(3, "Try to Unload module #%u", nullSinkModule_);
    RemoveModule(nullSinkModule_);
    nullSinkModule_ = PA_INVALID_INDEX;
  }
  hostHomeSink_ = PA_INVALID_INDEX;
  PULS_LOG(3, "Pulse Disconnect");
  Disconnect();
  appName_.clear();
  pattern_.clear();
  error_ = 0;
  // Far enough in the past that the first error after a new Open is handled at once instead of
  // after an interval.
  lastSeek_ = -1e300;
}

// ---- Entry points ----

void LoadNativeSound() {
  PULS_LOG(3, "%s", "LoadNativeSound");
  if (g_library) return;
  PULS_LOG(3, "Try to load PulseAudio dynlib %s", g_libraryNames[0]);
  // The library is never unmapped once loaded: its thread-local slots and the handlers it
  // registers with the C library can outlive our last close.
  void* library = dlopen(g_libraryNames[0], RTLD_LAZY | RTLD_NODELETE);
  if (!library) {
    PULS_LOG(4, "%s - absent", g_libraryNames[0]);
    PULS_LOG(3, "Try to load PulseAudio dynlib %s", g_libraryNames[1]);
    library = dlopen(g_libraryNames[1], RTLD_LAZY | RTLD_NODELETE);
    if (!library) {
      PULS_LOG(4, "%s - absent", g_libraryNames[1]);
      PULS_LOG(5, "No PulseAudio support");
      return;
    }
  }
  // The lookup does not stop at the first missing function, so the log names each one that is
  // absent.
  bool all = true;
#define QUORVEL_PULSE_LOOKUP(name)                                                   \
  g_pa.name = reinterpret_cast<decltype(g_pa.name)>(dlsym(library, #name));          \
  if (!g_pa.name) {                                                                  \
    PULS_LOG(5, "%s UNLINKED!", #name);                                              \
    all = false;                                                                     \
  }
  QUORVEL_PULSE_FUNCTIONS(QUORVEL_PULSE_LOOKUP)
#undef QUORVEL_PULSE_LOOKUP
  if (!all) {
    PULS_LOG(5, "Not all required function linked, FAIL");
    dlclose(library);
    g_pa = PulseFunctions{};
    return;
  }
  PULS_LOG(3, "All function linked, SUCCESS");
  g_library = library;
}

void UnloadNativeSound() {
  PULS_LOG(3, "%s", "UnloadNativeSound");
  if (!g_library) return;
  // Must come before the table is cleared below, because moving streams, removing modules and
  // disconnecting all call through g_pa.
  g_pulse.Unload();
  PULS_LOG(5, "Close PulseAudio dynlib");
  dlclose(g_library);
  g_library = nullptr;
  g_pa = PulseFunctions{};
}

CSoundCap* OpenNativeSound(CSoundCapCallback* callback) { return g_pulse.Open(callback); }

// Stops the recording but keeps the server connection and the routing, which last until
// UnloadNativeSound. The Process call gives the main loop a turn after the stream has been
// disconnected. Null is accepted and ignored.
void CloseNativeSound(CSoundCap* capture) {
  if (!capture) return;
  capture->StopCap();
  capture->Process();
}

}  // namespace quorplug
