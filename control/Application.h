// The encoder program: start-up, main loop and shut-down.
#pragma once

class ProgramSteps;

// Runs the whole program on its command line; returns the exit status.
int EncoderMain(int argc, char** argv);

// The same through the given steps, in the program's order (tests pass a recording fake).
int RunEncoder(int argc, char** argv, ProgramSteps& steps);
