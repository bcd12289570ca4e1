#include "framework/Modules.h"

#include <new>

#include "framework/Logger.h"
#include "framework/system/SystemProcess.h"

namespace Modules {

namespace {

constexpr const char* kTag = "MODL";

// One call on every module of the list, head to tail, each logged before it is made; returns how
// many calls gave 0. A result never stops the walk.
template <class Call>
int Walk(ModuleList& list, const char* callText, Call call) {
  int succeeded = 0;
  list.ForEach([&](ModuleEntry* entry) {
    CModule* module = entry->key;
    LogPrint(LOG_INFO, LogTimer(), kTag, "Exec %s for %s", callText, module->GetName());
    if (call(module) == 0) succeeded += 1;
  });
  return succeeded;
}

// Walks of the operations that report no result.
template <class Call>
void WalkAll(ModuleList& list, const char* callText, Call call) {
  Walk(list, callText, [&call](CModule* module) {
    call(module);
    return 0;
  });
}

int CreateAll(ModuleList& list, CProfSect* pSect, CArgList* pLine) {
  return Walk(list, "ModuleCreate(pSect, pLine)",
              [pSect, pLine](CModule* module) { return module->ModuleCreate(pSect, pLine); });
}

int InitAll(ModuleList& list) {
  return Walk(list, "ModuleInit()", [](CModule* module) { return module->ModuleInit(); });
}

int StartAll(ModuleList& list) {
  return Walk(list, "ModuleStart()", [](CModule* module) { return module->ModuleStart(); });
}

void StopEventAll(ModuleList& list) {
  WalkAll(list, "ModuleStopEvent()", [](CModule* module) { module->ModuleStopEvent(); });
}

void StopWaitAll(ModuleList& list) {
  WalkAll(list, "ModuleStopWait()", [](CModule* module) { module->ModuleStopWait(); });
}

void CloseAll(ModuleList& list) {
  WalkAll(list, "ModuleClose()", [](CModule* module) { module->ModuleClose(); });
}

void DestroyAll(ModuleList& list) {
  WalkAll(list, "ModuleDestroy()", [](CModule* module) { module->ModuleDestroy(); });
}

bool RemoveFrom(ModuleList& list, CModule* module) {
  ModuleEntry* entry = list.Find(module);
  if (!entry) return false;
  list.Remove(entry);
  delete entry;
  return true;
}

}  // namespace

CModule::CModule(bool early, int rank, ModuleRegistry* registry)
    : registry_(registry ? registry : &ProgramModules()) {
  registry_->Register(this, early, rank);
}

CModule::~CModule() { registry_->Unregister(this); }

const char* CModule::GetName() { return "N/A"; }
int CModule::ModuleCreate(CProfSect*, CArgList*) { return 0; }
int CModule::ModuleInit() { return 0; }
int CModule::ModuleStart() { return 0; }
void CModule::ModuleRestart() {}
void CModule::ModuleStopEvent() {}
void CModule::ModuleStopWait() {}
void CModule::ModuleClose() {}
void CModule::ModuleDestroy() {}

ModuleRegistry::~ModuleRegistry() {
  for (ModuleList* list : {&early_, &late_}) {
    while (ModuleEntry* entry = list->RemoveHead()) delete entry;
  }
}

void ModuleRegistry::Register(CModule* module, bool early, int rank) {
  auto* entry = new (std::nothrow) ModuleEntry;
  if (!entry) SystemEmergencyExit("out of memory for a module entry");
  entry->key = module;
  entry->rank = rank;
  ModuleList& list = early ? early_ : late_;
  ModuleEntry* predecessor = nullptr;
  list.ForEach([&predecessor, rank](ModuleEntry* present) {
    if (present->rank <= rank) predecessor = present;
  });
  list.InsertAfter(predecessor, entry);
}

void ModuleRegistry::Unregister(CModule* module) {
  RemoveFrom(late_, module);
  RemoveFrom(early_, module);
}

int ModuleRegistry::Init(CProfSect* pSect, CArgList* pLine) {
  int succeeded = CreateAll(early_, pSect, pLine);
  succeeded += InitAll(early_);
  succeeded += StartAll(early_);
  succeeded += CreateAll(late_, pSect, pLine);
  succeeded += InitAll(late_);
  return succeeded;
}

int ModuleRegistry::Start() { return StartAll(late_); }

void ModuleRegistry::Restart() {
  for (int pass = 0; pass < 2; ++pass) {
    WalkAll(late_, "ModuleRestart()", [](CModule* module) { module->ModuleRestart(); });
  }
}

void ModuleRegistry::Stop() {
  StopEventAll(late_);
  StopWaitAll(late_);
}

void ModuleRegistry::Close() {
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "Close Modules");
  CloseAll(late_);
  DestroyAll(late_);
  StopEventAll(early_);
  StopWaitAll(early_);
  CloseAll(early_);
  DestroyAll(early_);
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "Modules Closed");
}

ModuleRegistry& ProgramModules() {
  static ModuleRegistry* registry = new ModuleRegistry;
  return *registry;
}

}  // namespace Modules

int ModulesInit(CProfSect* pSect, CArgList* pLine) { return Modules::ProgramModules().Init(pSect, pLine); }
int ModulesStart() { return Modules::ProgramModules().Start(); }
void ModulesRestart() { Modules::ProgramModules().Restart(); }
void ModulesStop() { Modules::ProgramModules().Stop(); }
void ModulesClose() { Modules::ProgramModules().Close(); }
