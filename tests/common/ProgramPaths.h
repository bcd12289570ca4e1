// Where the build tree put the programs that black-box tests start. The paths are compiled into
// ProgramPaths.cpp alone, so that no other test source depends on the build folder's location
// (the compiler cache then serves every clone of the tree).
#pragma once

const char* EncoderProgram();
const char* TestclipProgram();
const char* ReceiverProgram();
const char* LossyrelayProgram();
const char* ProbesourceProgram();
const char* ZemlcodeProgram();
const char* QuorwriterProgram();
// The fake DeckLink cards as a module the encoder loads ("ENCODER_DECKLINK_MODULE").
const char* DeckLinkFakeModule();
const char* QuorplugwriterProgram();
// The plug-in module an OpenFX host loads, and the test host program.
const char* QuorvelPluginModule();
const char* OfxhostProgram();
// A stand-in for libpulse that lacks one of the functions the plug-in needs.
const char* PulseStubModule();
// The launcher that puts a black-box test's program into its private namespaces.
const char* PrivateLaunchProgram();
