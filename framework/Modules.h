// The module registry. The program's long-lived services (task pool, clock control, system timer,
// preview server, control socket, file overlay, time sync) are global objects that register
// themselves while they are constructed; main drives all of them through one life cycle (create,
// init, start, stop event, stop wait, close, destroy) by walking two lists without knowing any of
// them by name. Early modules are created, initialised and started inside ModulesInit, before
// the codec, the network layer and capture exist; late modules start with ModulesStart.
//
// Global constructors run in link order across units, so each module carries its rank: a list
// keeps its modules in rank order and modules of equal rank in construction order.
//
// Every walk runs on the main thread; no module registers or unregisters while one runs.
#pragma once

#include "framework/system/SystemTailer.h"

class CProfSect;
class CArgList;

namespace Modules {

// The walk order of the program's modules. Modules without a rank of their own (tests) follow the
// ranked ones.
enum ModuleRank : int {
  // Early list.
  kRankSmpUtils = 10,
  kRankCpuControl = 20,
  kRankSystemTimer = 30,
  // Late list.
  kRankPreview = 10,
  kRankPhpLcd = 20,
  kRankFileOverlay = 30,
  kRankTimeSync = 40,
  kRankUnranked = 1000,
};

class ModuleRegistry;

// The base of every module. Results: 0 means success.
class CModule {
 public:
  // Links the module into the early or the late list of the registry (the program's when null).
  explicit CModule(bool early, int rank = kRankUnranked, ModuleRegistry* registry = nullptr);
  // Unlinks the module from whichever list holds it.
  virtual ~CModule();
  CModule(const CModule&) = delete;
  CModule& operator=(const CModule&) = delete;

  // The module's name for the log.
  virtual const char* GetName();
  // pSect: the program's settings section; pLine: the command line.
  virtual int ModuleCreate(CProfSect* pSect, CArgList* pLine);
  virtual int ModuleInit();
  virtual int ModuleStart();
  virtual void ModuleRestart();
  // Asks the module's threads to stop, without waiting.
  virtual void ModuleStopEvent();
  // Waits until they have stopped.
  virtual void ModuleStopWait();
  // Releases what ModuleStart and ModuleInit acquired.
  virtual void ModuleClose();
  // Releases what ModuleCreate acquired.
  virtual void ModuleDestroy();

 private:
  ModuleRegistry* registry_;
};

struct ModuleEntry : CTailerElement<CModule*> {
  int rank = kRankUnranked;
};
using ModuleList = CTailer<ModuleEntry, CModule*, false>;

// An early and a late list of modules with the walks that drive them. The program has one (see
// ProgramModules); tests build their own, which must outlive the modules registered in them.
class ModuleRegistry {
 public:
  ModuleRegistry() = default;
  ~ModuleRegistry();
  ModuleRegistry(const ModuleRegistry&) = delete;
  ModuleRegistry& operator=(const ModuleRegistry&) = delete;

  void Register(CModule* module, bool early, int rank);
  // Takes the module out of the late list, then out of the early list.
  void Unregister(CModule* module);

  // Creates, initialises and starts the early modules, then creates and initialises the late
  // ones; returns how many of these calls gave 0.
  int Init(CProfSect* pSect, CArgList* pLine);
  // Starts the late modules; returns how many gave 0.
  int Start();
  // Two passes of ModuleRestart over the late modules.
  void Restart();
  // Stop event, then stop wait, for the late modules.
  void Stop();
  // Closes and destroys the late modules, then stops, closes and destroys the early ones.
  void Close();

  ModuleList& Early() { return early_; }
  ModuleList& Late() { return late_; }

 private:
  ModuleList early_;
  ModuleList late_;
};

// The program's registry: made on first use (the first module constructor, whatever unit it is
// in, or the first walk) and never freed.
ModuleRegistry& ProgramModules();

}  // namespace Modules

// The walks of the program's registry, called by main.
int ModulesInit(CProfSect* pSect, CArgList* pLine);
int ModulesStart();
void ModulesRestart();
void ModulesStop();
void ModulesClose();
