// The fatal checks of the handle, lock and thread calls: a complaint line naming the call
// ("<call>: <complaint>", level 5, tag "FRWK"), then, for the fatal ones, the emergency exit.
#pragma once

constexpr const char* kUninitializedSyncObject = "Uninitialized sync object section!!!";
constexpr const char* kUninitializedThreadHandle = "Uninitialized thread handle!!!";
constexpr const char* kUninitializedHandleObject = "Uninitialized HANDLE object!!!";

// Logs the complaint only.
void SystemCallComplaint(const char* call, const char* complaint);
// Logs the complaint and ends the program through SystemEmergencyExit (exit code 128).
[[noreturn]] void SystemCallFailure(const char* call, const char* complaint);
// Logs one more level-5 line of the given text, then fails as above.
[[noreturn]] void SystemCallFailureWithDetail(const char* call, const char* complaint, const char* detail);
