// The names of the reduced-size scaling modes (0 half, 1 two thirds, 2 three quarters, 3 full
// size, 4 CIF, 5 QVGA, 6 single field) as the front panel and the web front end show them.
#pragma once

// Standard-definition names ("(1/2-D1)" ... "(Single Field)") when the capture format is standard
// definition or down-converted, else the HDTV names ("(1/2-HDTV)" ... "(HDTV)", "(Single Field)";
// none for CIF and QVGA). An empty text for any other mode.
const char* ScalingModeName(int mode, bool standardDefinition);
