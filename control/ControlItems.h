// The get and set items of the control socket as one table of rows: the settings the web front
// end reads and writes, the status values it polls and the capture selection. A request is
// offered to the rows in table order; the first row whose name and mode match and whose handler
// takes it answers. A handler that does not take the request (a value it does not serve) passes
// it on to the following rows.
//
// Read-only peers reach only the rows marked as pure reads, and never with a set.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "control/ControlAnswer.h"
#include "control/ControlRequest.h"
#include "control/ControlServices.h"

// Bytes of the work buffer that texts for an answer are built in.
constexpr size_t kItemWorkBytes = 1024;

// One request on its way through the rows.
struct ItemCall {
  RequestMode mode;
  const char* name;   // lowered
  const char* value;  // as received
  ControlServices& services;
  ControlAnswer& answer;
  std::atomic<int>& peerMode;  // the control socket's "RemoteModePHP"
  bool debug;                  // "EnableDebugPHP"
  char work[kItemWorkBytes];
};

struct ControlItem;
// True when the handler answered; false passes the request on to the following rows.
typedef bool (*ItemHandler)(ItemCall& call, const ControlItem& item);

enum ItemModes : uint8_t { kItemGet = 1, kItemSet = 2, kItemEither = kItemGet | kItemSet };
enum class ItemMatch : uint8_t { kWholeName, kNamePrefix };

struct ControlItem {
  const char* name;  // compared without regard to case
  ItemMatch match;
  uint8_t modes;
  ItemHandler handler;
  const char* key;                      // the stored key; null: the row's name
  const char* defaultText;              // read when the key is absent
  bool pureRead;                        // a get changes nothing: served to read-only peers
  const char* restartReason = nullptr;  // rows that ask for a rebuild on set
  int number = 0;                       // the row's restart code, preview slot, ...
};

std::span<const ControlItem> ControlItemTable();
// The first row that takes the request (its answer written), or null when none does. A
// read-only peer's get that reaches a row not marked as a pure read is answered "unsupported".
const ControlItem* RunControlItems(ItemCall& call, bool readOnly);

// The stored key of a row.
inline const char* ItemKey(const ControlItem& item) { return item.key ? item.key : item.name; }

// Answer forms the handlers share.
inline bool IsGet(const ItemCall& call) { return call.mode == RequestMode::kGet; }
// "1" or "0".
inline bool AnswerFlag(ItemCall& call, bool flag) { return call.answer.AddText(flag ? "1" : "0"); }
// The text built in the work buffer.
inline bool AnswerWork(ItemCall& call) { return call.answer.AddText(call.work); }

// Handlers the tests pick rows by.
// Get: the stored key (default text); set: stores the value and answers "DONE".
bool PlainSetting(ItemCall& call, const ControlItem& item);
// PlainSetting, then on set RaiseRestartEvent (restartReason, number).
bool PlainSettingThenRestart(ItemCall& call, const ControlItem& item);
// PlainSetting, then on set the menu set-up is scheduled.
bool PlainSettingThenMenuSetUp(ItemCall& call, const ControlItem& item);

// The current value text of a front-panel menu entry into the work buffer; "NONE" when the entry
// has none.
void WriteMenuValueText(ItemCall& call, int actionId);

// The leading integer of a value (strtol, base 10), saturated to the int range.
int LeadingInteger(const char* value);

// The capture-selection handlers (CaptureSelectionItems.cpp).
bool CaptureDriverList(ItemCall& call, const ControlItem& item);
bool CaptureDeviceList(ItemCall& call, const ControlItem& item);
bool CaptureDriver(ItemCall& call, const ControlItem& item);
bool CaptureDevice(ItemCall& call, const ControlItem& item);
bool CaptureInputList(ItemCall& call, const ControlItem& item);
bool CaptureInputName(ItemCall& call, const ControlItem& item);
bool CaptureSourceList(ItemCall& call, const ControlItem& item);
bool CaptureSourceName(ItemCall& call, const ControlItem& item);
bool CaptureVideoList(ItemCall& call, const ControlItem& item);
bool CaptureVideoName(ItemCall& call, const ControlItem& item);
