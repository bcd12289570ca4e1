// Starting and stopping the stream and recordings, and the network side of a chain rebuild. A
// start or a recording only sets the state words and asks for a rebuild; a stop takes effect at
// once. Everything outside application control is reached through ChainServices.
#pragma once

#include <cstdio>

// Takes the stream offline at once; capture and previews go on.
void StopStream();
// Switches to streaming and asks for a rebuild.
void StartStream_Internal();

// Starts a recording of every sent packet into the file of that base name in the records
// folder (RecordFile.h), also sending to the network when send is non-zero. A running recording
// is closed first, complete. 1 when the file was made and a rebuild requested; 0 when the name
// was refused (nothing changed) or the file could not be made (the stream left as after
// StopRecordToFile, no rebuild requested).
int StartRecordToFile(const char* name, int send);
// Ends a running recording and takes the stream offline; nothing when none runs.
void StopRecordToFile();
// The running recording, null when none; read and changed only under MainLock.
FILE* CurrentRecordFile();

// Ends streaming and any recording and stops capture.
void StopEncoder();
// Logs "Executing Start Encoder" and leaves restart code 1 without a RESTART-EVENT line.
void StartEncoder();

// Opens the network layer towards the configured decoders; 1 on success.
int OpenTransport();
// Loads the network words, error correction, encryption and the target bitrate for a rebuild.
void LoadNetworkSettings();
// Loads the metadata switches "TransmitMetadata" and "TransmitMetadataGPS".
void LoadMetadataSwitches();
// Installs the application's answers to the network layer (sending enabled, target bitrate,
// buffer length, restart requests); before the layer is first opened.
void ConnectNetworkLayer();
