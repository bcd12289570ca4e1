// The encoder program: start-up, main loop and shut-down.
#pragma once

class ProgramSteps;

// Runs the whole program on its command line; returns the exit status: 0 after an orderly end
// (and after -v, -h or --help), 2 for a command line it does not take (nothing opened or stored),
// 1 when the settings path names no settings file (it is left as it was).
int EncoderMain(int argc, char** argv);

// The same through the given steps, in the program's order (tests pass a recording fake).
int RunEncoder(int argc, char** argv, ProgramSteps& steps);
