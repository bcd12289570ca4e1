/*
 * Holds the progress words, each zero until it is first written.
 */
#include "capture/ProgressMarkers.h"

std::atomic<int> g_ProgressVCB{0};
std::atomic<int> g_ProgressVET{0};
std::atomic<int> g_ProgressAET{0};
std::atomic<int> g_ProgressPVD{0};
std::atomic<int> g_ProgressNET{0};
