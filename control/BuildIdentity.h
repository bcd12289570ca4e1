// The build identity that the start banner and "-v" print.
#pragma once

inline constexpr const char* kBuildName = "DaderIrezevu64r";
inline constexpr const char* kBuildDate = "Oct 20 2021";
inline constexpr const char* kBuildTime = "23:10:27";
