// Network interface address look-ups. Text outputs hold at least 16 bytes; name outputs (may be
// null) hold at least the longest interface name plus one. Each call reads the system's interface
// list once. Returns 1 when the entry was found, else 0.
#pragma once

// The n-th (from 0) interface with a non-zero link-layer address: twelve lower-case hex digits.
int GetMacAddressByIndex(int index, char* text, char* name);
// The n-th IPv4 entry, loopback included.
int GetIpAddressByIndex(int index, char* text, char* name);
// The first IPv4 entry (of the named interface, or of any) that is neither 0.0.0.0 nor 127.0.0.1.
int GetIpAddressByName(const char* interfaceName, char* text, char* name);
// The n-th physical IPv4 entry: with netmask and broadcast or destination address, not
// 0.0.0.0, 255.255.255.255 or 127.0.0.1, on an interface not named "vmne..." or "vnic...".
int GetPhysIpAddressByIndex(int index, char* text, char* name);
// As GetPhysIpAddressByIndex, counting only interfaces that are up.
int GetUpPhysIpAddressByIndex(int index, char* text, char* name);
