#include "transport/FecLayout.h"

FecLayout g_FecLayout;
