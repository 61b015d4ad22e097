// Whole-file saves that survive a crash or a full disk: the new content goes to a temporary file of
// our own in the same folder, is flushed to disk and renamed over the old file, and the folder is
// flushed too. A reader sees the old file or the new one, never a torn one. Any thread; two savers
// of one file each write their own temporary, and the last rename wins. A save cut short by a crash
// leaves its temporary ("NAME.new-" and six characters), which the next start removes.
#pragma once

#include <sys/types.h>

#include <cstdio>

// Saves the board file `path` (such as "/dvs/record.ini") with `write`, which prints the content into
// `out` and returns false when it could not. The file gets the permissions `mode`. 0, or -1 with errno
// of the step that failed; the old file is then left as it was and no temporary remains.
int Kel_File_Save(const char* path, mode_t mode, bool (*write)(FILE* out, void* context), void* context);

// Saves `value` in decimal, without a line end, as the whole of the board file `path`: the box's small
// state files (the last volume, channel, source and window corner). 0, or -1 with errno.
int Kel_File_SaveNumber(const char* path, int value);

// What a temporary's name adds to its file's name (mkstemp fills in the six X). Writers that fill a
// file of their own over time (the firmware staging in /update) name their temporaries so, and the
// next start removes what a crash left of them.
inline constexpr char kFileTemporary[] = ".new-XXXXXX";

// Removes the temporaries that saves cut short by a crash left in the board folder `folder` (such as
// "/dvs", "/update"), printing each. Run at start-up: when a save (of any program) is in progress it removes
// nothing and returns -1, else the number removed.
int Kel_File_RemoveLeftovers(const char* folder);
