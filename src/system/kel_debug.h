// Console log of dvsd: standard output only, no file, no time stamp, no level filter.
// Any thread may log; lines of different threads may interleave at the level of single writes.
#pragma once

#include <cstdio>

enum LogLevel { LOG_INFO = 0, LOG_DEBUG = 1, LOG_ERROR = 2 };

// Prints the level's tag, one blank and the formatted text. Adds no line feed.
void Kel_Printf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "prefix: <text of errno>" and a line feed, as perror words it, but on the log's stream, so that
// the line keeps its place among the others.
void Kel_PrintSysError(const char* prefix);

// The three-line location block every error site prints before its message.
void Kel_PrintLocation(const char* module_path, const char* function, int line);

// Each module defines `static const char KEL_MODULE[] = "src/app/kel_<module>";` before using these.
#define KEL_LOCATION() Kel_PrintLocation(KEL_MODULE, __func__, __LINE__)
// The block and the message go out under one stream lock, so no other thread's line lands between.
// KEL_ERROR_AT names the function and line itself: for a helper that reports on behalf of the
// entry point the block should name.
#define KEL_ERROR_AT(function, line, ...)              \
    do {                                               \
        flockfile(stdout);                             \
        Kel_PrintLocation(KEL_MODULE, function, line); \
        Kel_Printf(LOG_ERROR, __VA_ARGS__);            \
        funlockfile(stdout);                           \
    } while (0)
#define KEL_ERROR(...) KEL_ERROR_AT(__func__, __LINE__, __VA_ARGS__)
