/*
 * Answers 0 for any argument without starting or stopping anything.
 */
#include "capture/ColourManagement.h"

int DolbySetup(int) { return 0; }
