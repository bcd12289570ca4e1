// Loading a picture file, or one frame of a raw video file, into a frame.
//
// Result codes: 0 success; -1 no path (or, for ".yuv", a seek or read failure); -2 a path of
// fewer than 4 or more than 259 characters, or a file that cannot be read; -3 no "." in the
// path; -5 an extension this build does not load; -10 the file cannot be opened; for ".yuv" a
// positive count (1 to 4) of header fields that are missing or out of range. Extensions compare
// exactly (".YUV" is not ".yuv"). Log lines use the tag "FLLD".
#pragma once

struct CVideoFrame;

// Loads by extension. index selects the frame inside a ".yuv" file; a file of any other kind is
// not loaded by this build (-5).
int LoadPictureFile(const char* path, CVideoFrame* frame, int index);
// LoadPictureFile, and on success marks the frame planar ("PLAN") and releases its field-mode
// set, whose fields are cleared.
int LoadPictureFilePlanar(const char* path, CVideoFrame* frame, int index);
