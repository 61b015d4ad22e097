// Console log: level tags and the location block.
#include "system/kel_debug.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

static const char* level_tag(int level) {
    switch (level) {
        case LOG_INFO:
            return ">Info     :";
        case LOG_DEBUG:
            return ">Debug    :";
        case LOG_ERROR:
            return ">Error    :";
        default:
            return ">Unknow   :";
    }
}

void Kel_Printf(int level, const char* format, ...) {
    // One locked stream for tag and text, so a line of one thread is not split by another's.
    flockfile(stdout);
    printf("%s ", level_tag(level));
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    funlockfile(stdout);
}

void Kel_PrintSysError(const char* prefix) {
    const char* why = strerror(errno);
    printf("%s: %s\n", prefix, why);
}

void Kel_PrintLocation(const char* module_path, const char* function, int line) {
    flockfile(stdout);
    printf(">File     : %s\n", module_path);
    printf(">Function : %s\n", function);
    printf(">Line     : %d\n", line);
    funlockfile(stdout);
}
