// The addresses kept off the Zarp flows: "127.0.0.1" first, then the tokens of "IpSkip" (split at
// ':', ',' and ';') and the values of "IpSkip0" to "IpSkip4"; at most 20 entries of at most 19
// characters. The plain IP transport reads and logs the list at its open.
#pragma once

constexpr int kIpSkipEntries = 20;
constexpr int kIpSkipTextSize = 20;

struct IpSkipList {
  int count = 0;
  char entries[kIpSkipEntries][kIpSkipTextSize] = {};
};

// Reads the list from the settings and logs it (tag "IPIF").
void LoadIpSkipList(IpSkipList* list);
