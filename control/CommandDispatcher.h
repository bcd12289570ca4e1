// The command dispatcher: PerformCommand runs one numeric command of the front panel's menus
// (their identifiers). Most commands change settings; those that reshape the stream first pause
// encoding under MainLock, those that need a new chain leave restart code 1 for the main loop,
// and six switch the appliance to another role by writing a mode word into "2000.txt" in the
// working folder and ending the program through the main loop.
//
// The settings a command writes reach settings.xml in one store (a settings batch). The batch
// holds no other lock: the pause runs before it, the network-menu schedule and the restart
// request after it. Switches a command flips in memory are atomic words.
#pragma once

// Runs the command; identifiers without a row do nothing.
void PerformCommand(int identifier);

// Called after settings were changed elsewhere (the panel, the bandwidth test, the control
// socket); nothing to do.
void PresetsChangedHook();
void ApplySettingsHook();
// Clears the scheduled network-menu set-up.
void ClearScheduledMenu();

// What the dispatcher calls outside application control: the program's units, unless tests
// install others.
class CommandActions {
 public:
  virtual ~CommandActions() = default;
  virtual void SendMarkerPacket() = 0;
  // Opens or closes the transport log after its switch "LOG" changed.
  virtual void OpenEncoderLog() = 0;
};
// Null restores the program's.
void InstallCommandActions(CommandActions* actions);
