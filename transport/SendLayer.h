// The send layer: the one funnel between the producers of the stream (video, audio, extra data,
// metadata, commands) and the transport. It gives every packet its transport header and sequence
// number, keeps the packets in the send table until the "NetSend" thread paces them out through
// the open transport, copies them into the record file, and opens and closes the whole network
// layer. Every queueing call takes the layer lock (recursive); the getters take none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Where NET_LayerOpen sends: the two decoders and their UDP (or TCP) ports.
struct TransportTarget {
  char decoder1[100];
  char decoder2[100];
  int port1;
  int port2;
};

// The packets of one coded slice: one type and one time stamp for all.
struct NetPacketGroup {
  const uint8_t* const* packets;
  const int* lengths;
  int count;
  uint8_t type;
};

// Queueing. Nothing is queued while the layer is closed, or while sending is off, capture is not
// enabled and no record file is set. The first packet after an open is preceded by the stored
// metadata packet (built when none is stored). Each call sets the system timer's tick event so a
// waiting send thread runs at once.
// Queues one packet; 1 when it was queued, 0 when not (a payload above GetMaxPayload is logged).
int SendPack(const uint8_t* data, int length, uint8_t type, uint32_t timeStamp);
// Queues the packets of one slice, skipping (and logging) those above GetMaxPayload; the number queued.
int SendGroup(const uint8_t* const* packets, const int* lengths, int count, uint8_t type, uint32_t timeStamp);
int SendGroup(const NetPacketGroup& group, uint32_t timeStamp);
// Queues a marker packet (one zero byte, type 250) stamped with the newest time stamp; always 1.
int SendMarkerPacket();
// The one writer of the send table, called with the layer lock held. Returns 1 when the packet
// completed an error-correction group, else 0; *queued (when given) tells whether it was queued.
int NET_QueuePacket(const uint8_t* data, int length, uint8_t type, uint32_t timeStamp, bool* queued = nullptr);

// Layer control.
// Once per process, before the first open: creates the layer lock and the wake event.
int NET_LayerInit();
// Opens the transport towards the target, an empty send table and the "NetSend" thread; true on
// success. An open layer is closed first.
bool NET_LayerOpen(const TransportTarget* target);
// Stops the "NetSend" thread and closes the transport and the table; harmless when not open.
// Called outside the application's MainLock: it waits for the send thread. Returns 1.
int NET_LayerClose();
bool NET_LayerIsOpen();
// Sets (or clears with null) the file that receives a copy of every queued packet. The caller
// opens, heads and closes the file; the layer stops using it before this call returns.
void SetRecordFile(FILE* file);
int IsRecordingToFile();
void SetStreamId(uint8_t id);
uint8_t GetStreamId();
// Hold (packets wait) or pause (packets are discarded as if sent) until now + ms.
void NET_HoldUntil(uint32_t ms);
void NET_PauseUntil(uint32_t ms);
// 1 while the send thread has not been told to stop.
int NET_IsSendActive();

// Status getters.
// Bytes each packet costs on the wire besides its payload: transport overhead + header.
int PacketOverhead();
// The largest payload one packet may carry for the open transport.
int GetMaxPayload();
// The transport's status text; 0 (nothing written) when no transport is installed.
int GetTransportStatus(char* buffer, size_t size);
int BytesInSendBuffer();
int PacketsInSendBuffer();
uint32_t LastSendTime();
// Milliseconds of stream time the queue spans; 0 while sending is off or the layer closed.
uint32_t SendBufferDelay();
// The send buffer less what error correction holds there by design (an interleave block, a group's
// repair packets), which a link carrying the target rate takes out in its time: the backlog the
// rate control weighs against the buffer time. Bytes as BytesInSendBuffer counts them, and
// milliseconds as SendBufferDelay, each at least 0.
int SendBacklogBytes();
uint32_t SendBacklogDelay();
// The time one error-correction group (data and repair packets, each as large as the transport
// carries) takes on the link at targetKbps; 0 without error correction.
uint32_t FecGroupMs(int targetKbps);
// Bytes sent since the open, transport overhead included.
uint64_t TotalBytesSent();
// Smoothed send rate, kbit/s.
double GetSendBitrate();
int GetResendQueueLength();
// Where the send thread last was (its state code, "NET-%i" in the capture status line).
int NetSendStateCode();

// Transport side: the open routine of a transport installs these.
// The send callback takes a whole packet and returns the bytes it took (anything but the full
// length is a failed attempt); the status callback writes the transport's status text.
typedef int (*NetSendCallback)(const uint8_t* packet, int length);
typedef int (*NetStatusCallback)(char* buffer, size_t size);
void NET_SetTransportCallbacks(NetSendCallback send, NetStatusCallback status);
// Bytes the transport adds to each packet on the wire, and its largest packet (header included).
void NET_SetTransportSizes(int overhead, int payload);

// A transport as the layer opens and closes it.
struct NetTransportOps {
  // Non-zero on success, having installed the callbacks and sizes above.
  int (*open)(const TransportTarget& target);
  // Unblocks a send in progress; called while the layer waits for the send thread to end.
  void (*wake)();
  void (*close)();
  // The layer starts to close: what it still hands over, and what the transport holds, goes on
  // the wire whether sending is on or not. Null: the transport sends whatever it is given.
  void (*letOut)();
};
// Replaces the plain IP transport that opens while "UseMPUDP" is 0 (tests); null restores it.
void NET_SetPlainTransport(const NetTransportOps* transport);
