// Starting and stopping the stream, and the network side of a chain rebuild.
#pragma once

// Takes the stream offline at once; capture and previews go on.
void StopStream();
// Switches to streaming and asks for a rebuild.
void StartStream_Internal();
// Ends streaming and stops capture.
void StopEncoder();
// Opens the network layer towards the configured decoders; 1 on success.
int OpenTransport();
// Loads the network settings and the target bitrate for a rebuild.
void LoadNetworkSettings();
// Installs the application's answers to the network layer (sending enabled, target bitrate,
// buffer length, restart requests); before the layer is first opened.
void ConnectNetworkLayer();
