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
const char* BwserverProgram();
const char* QuorwriterProgram();
// The fake DeckLink cards as a module the encoder loads ("ENCODER_DECKLINK_MODULE").
const char* DeckLinkFakeModule();
const char* QuorplugwriterProgram();
// The plug-in module an OpenFX host loads (inside its bundle), the build's plug-in folder that
// holds the bundle alone, and the test host program.
const char* QuorvelPluginModule();
const char* QuorvelPluginFolder();
const char* OfxhostProgram();
// cmake, the build folder and the folder cmake --install puts the plug-in's bundle into, for the
// tests of the installation; the source folder, for tests that read the sources.
const char* CmakeProgram();
const char* BuildFolder();
const char* OfxInstallFolder();
const char* SourceFolder();
// A stand-in for libpulse that lacks one of the functions the plug-in needs.
const char* PulseStubModule();
// A program whose threads hold a loaded library's thread-local block at exit, and that library.
const char* ThreadLocalsAtExitProgram();
const char* ThreadLocalModule();
// The launcher that puts a black-box test's program into its private namespaces.
const char* PrivateLaunchProgram();
