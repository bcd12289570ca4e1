// The plain IP transport: at most two sockets, one per link, each bound to a local interface and
// aimed at one decoder: link 0 at "DecoderIP":"udp_port", link 1 at "DecoderIP2":"udp_port2".
// UDP sends one datagram per packet from source port 7770 + link (one higher after each failed
// bind; any port with "anyport"); with "TCP" set each link is a connection carrying records of a
// u16 little-endian length and the packet. The network mode decides how a packet uses the links:
// SINGLE link 0 only, MULTIPLEX alternately (link 1 first after program start), BROADCAST both.
// Every log line carries the tag "IPIF".
//
// Only the "NetSend" thread sends; open and close run under the send layer's lock while it is
// stopped, and IpShutdownSockets is the one call made while a send may be blocked.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "transport/SendLayer.h"

// Closes any open links, scans the interfaces and opens link 0 and, when possible, link 1; sets
// the layer's transport overhead (28) and payload ("IP_PackSize" - 28). 1 on success, 0 when no
// local address exists ("IP network is down!", after 1 s) or link 0 does not open.
int IpTransportOpen(const char* decoder1, const char* decoder2, int port1, int port2);
// Opens link n's socket towards the decoder (a strict dotted IPv4 address); the socket or -1.
int IP_Open_Socket(int n, const char* localAddress, const char* decoderAddress, int port, sockaddr_in* destination,
                   sockaddr_in* local);
// The send callback: sends by the network mode, keeps the link figures; the bytes sent, <= 0 on
// failure.
int IpSendPacket(const uint8_t* packet, int length);
// One send on one socket: the packet length when all of it went out, 0 when nothing did (a socket
// of -1 included); over TCP -1 when the connection broke in the middle of the record.
int IpSendOnSocket(int socket, const uint8_t* packet, int length, const sockaddr_in* destination);
// The status callback: "<TCP|UDP> Mode:<mode name>".
int IpModeText(char* buffer, size_t size);
void IpCloseSockets();
// Shuts the sockets down without closing them, so that a blocked send returns.
void IpShutdownSockets();

// The plain IP transport as the send layer drives it.
extern const NetTransportOps kIpTransportOps;
