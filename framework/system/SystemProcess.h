// Process services: emergency exits with the reboot request, at-exit hooks, file access tests,
// disk flush and the expansion of environment variables in a path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/system/SystemTypes.h"

// Exit status that asks the at-exit check to restart the machine; a parent sees its low byte.
constexpr int kRebootRequestStatus = 0x1234567;

// Logs the reason and ends the process with exit code 128: the registered at-exit functions run,
// static objects are not destroyed (other threads may still be using them).
[[noreturn]] void SystemEmergencyExit(const char* reason);
// Logs the code and ends the process with it.
[[noreturn]] void SystemEmergencyCode(int code);
// SystemEmergencyCode with the reboot request.
[[noreturn]] void SystemEmergencyReboot();

// Registers SystemEmergencyCheck to run at exit with the exit status and the reboot flag.
void SystemEmergencyInit(int* rebootFlag);
// Registers a function without arguments to run at exit.
void SystemEmergencyCallRegister(void (*function)());
// Registers a function that receives the exit status and the argument at exit.
void SystemEmergencyCallRegisterArg(void (*function)(int status, void* argument), void* argument);
// At exit: for the reboot request, logs the hardware-error banner, flushes the disks and, when
// the flag is null or non-zero, restarts the machine.
void SystemEmergencyCheck(int status, void* rebootFlag);

// The one place that restarts the machine. Tests replace it; null restores the real restart.
typedef void (*MachineRestartFunction)();
void SystemSetMachineRestart(MachineRestartFunction function);

// 0 when the path is null or missing; else 1, plus 2 when readable, plus 4 when writable.
int GetAccessTo(const char* path);

// Flushes the file systems (sync(2)).
void SystemDiskSync();

// Replaces $NAME and ${NAME} from the environment and takes everything else literally.
// Refuses (logged, 0) a text holding a backquote, "$(" or a double quote, a text over 300
// characters and a result over 318 characters. Returns the expanded length, 0 on failure.
size_t ExpandEnvironmentStringsA(const char* text, char* output, size_t size);

// Window messages do not exist here; kept for callers written against them.
int PostMessage(void* window, uint16_t message, uint16_t wParam, int lParam);
