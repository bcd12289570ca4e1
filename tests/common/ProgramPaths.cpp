/*
 * Each function returns the text of a macro, so the values are fixed when this code is compiled,
 * and a program or folder that moves needs a rebuild. The macros must expand to string literals;
 * one left undefined stops the compilation here instead of failing a test at run time. Callers use
 * the functions and need none of the macros themselves.
 */
#include "common/ProgramPaths.h"

const char* EncoderProgram() { return ENCODER_BINARY; }
const char* TestclipProgram() { return TESTCLIP_BINARY; }
const char* ReceiverProgram() { return RECEIVER_BINARY; }
const char* LossyrelayProgram() { return LOSSYRELAY_BINARY; }
const char* ProbesourceProgram() { return PROBESOURCE_BINARY; }
const char* ZemlcodeProgram() { return ZEMLCODE_BINARY; }
const char* BwserverProgram() { return BWSERVER_BINARY; }
const char* QuorwriterProgram() { return QUORWRITER_BINARY; }
const char* DeckLinkFakeModule() { return DECKLINK_FAKE_MODULE; }
const char* QuorplugwriterProgram() { return QUORPLUGWRITER_BINARY; }
const char* QuorvelPluginModule() { return QUORVEL_PLUGIN_MODULE; }
const char* QuorvelPluginFolder() { return QUORVEL_PLUGIN_FOLDER; }
const char* OfxhostProgram() { return OFXHOST_BINARY; }
const char* CmakeProgram() { return CMAKE_PROGRAM; }
const char* BuildFolder() { return BUILD_FOLDER; }
const char* OfxInstallFolder() { return OFX_INSTALL_FOLDER; }
const char* SourceFolder() { return SOURCE_FOLDER; }
const char* PulseStubModule() { return PULSE_STUB_MODULE; }
const char* ThreadLocalsAtExitProgram() { return THREAD_LOCALS_AT_EXIT_BINARY; }
const char* ThreadLocalModule() { return THREAD_LOCAL_MODULE; }
const char* PrivateLaunchProgram() { return PRIVATE_LAUNCH_BINARY; }
