// The colour-management servers of a grading suite, run while Dolby Vision metadata is read from
// the pictures. Not built yet: the set-up only answers as it will.
#pragma once

// Starts or stops the servers for the chain's Dolby mode and resets the metadata record; 0.
int DolbySetup(int start);
