/*
 * Defines the shared words with the values they hold until start-up runs.
 */
#include "control/AppState.h"

std::atomic<int> SignalCaught{0};
// Zero until StartChain reads the setting.
int EnableReboot = 0;
std::atomic<int> PanelStatusEnabled{1};

std::atomic<int> Restarting{0};
CRITICAL_SECTION MainLock;

std::atomic<int> ScheduledNetworkMenu{0};

std::atomic<uint32_t> LastRestartTime{0};
char PanelAddressText[16] = "N/A";

std::atomic<int> MaxIFrameDistance{300};
