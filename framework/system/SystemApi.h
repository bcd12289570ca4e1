// The portability layer: Win32-style services on POSIX. Compiled into the encoder and the
// host plug-in alike, so nothing here depends on the encoder's own units.
#pragma once

#include "framework/system/SystemClock.h"
#include "framework/system/SystemLocks.h"
#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemMemory.h"
#include "framework/system/SystemNet.h"
#include "framework/system/SystemProcess.h"
#include "framework/system/SystemStrings.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemTailer.h"
#include "framework/system/SystemThreads.h"
#include "framework/system/SystemTypes.h"
#include "framework/system/SystemVersion.h"
