// The local interfaces as the plain IP transport, the status LEDs and the front panel see them.
//
// The scan walks the system's interface list in its order and assigns the first two usable IPv4
// addresses of interfaces that are up as "Encoder IP #1" (Local_IP, link 0) and "#2" (Local_IP2,
// link 1), skipping entries without netmask and broadcast or peer address, virtual adapters
// ("vmne...", "vnic...", "virbr..."), 127.0.0.1 and 0.0.0.0, "ath0..." unless "EnableATH0" is set,
// and names beginning with a configured "intskip" .. "intskip4" value. It logs one line per
// interface (tag "IPIF").
#pragma once

// Fills Local_IP and Local_IP2 where they are empty, and the names and addresses of link records
// 0 and 1.
void IpScanInterfaces();
// Empties Local_IP and Local_IP2 (before a new scan).
void IpClearLocalAddresses();
// The assigned address of link 0 or 1, "" when none; the text is the calling thread's own copy.
const char* IpLocalAddress(int link);
// n = 0: Local_IP; n = 1: Local_IP2; "N/A" when not assigned or for any other n. Scans first when
// Local_IP is empty. The text is the calling thread's own copy.
const char* IpInterfaceAddress(int n);
// Number of usable IPv4 interfaces: netmask and broadcast or peer address, neither 127.0.0.1 nor
// 0.0.0.0, and a UDP socket opens.
int get_if_name();
// The address of the last usable IPv4 interface that is up (not "vmne..." or "vnic..."), or
// "127.0.0.1". The argument is ignored; the text is the calling thread's own copy.
const char* GetLocalIpAddress(int unused = 0);

// Bounded formatted print into, and append to the text in, a 256-byte buffer; the length kept.
int FormatString256(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int AppendFormat256(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
