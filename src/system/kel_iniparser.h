// Configuration store: the INI files under /dvs, each held in a fixed-capacity dictionary with a
// mutex of its own. Names are "section:key", compared in lower case; values keep their case.
// A set changes only a key the file already holds; a save rewrites the whole file from memory.
// Messages are plain lines beginning "kel_iniparser"; values are never printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum INI_FILE_INDEX {
    CONFIG_CHN_INI = 1,
    CONFIG_MD_INI = 2,
    GUARD_INI = 3,
    MAIL_CONF = 4,
    NET_WAY_INI = 5,
    RM41_INI = 6,
    PTZ_INI = 7,
    RECORD_CONF = 8,
    USER_LIST_INI = 9,
};

// Returned by the section-name lookup for an empty dictionary or an index without dictionary.
// Treat it like a missing value: it never points to text.
#define INI_ERROR_MARKER (reinterpret_cast<char*>(~uintptr_t(0)))
inline bool ini_is_missing(const char* v) {
    return v == nullptr || v == INI_ERROR_MARKER;
}

// Loads one file; the index comes from the base name of `path`. 0, or -1 when it cannot be opened
// or a line is too long (or lacks its line feed).
int iniparser_load(const char* path);
// A copy of the stored value, taken under the dictionary's lock: a set rewrites the value in place,
// so text read after the lock is released could be half the old and half the new. Nothing for a
// missing name, and as for a missing one for a bad or over-long name, an empty dictionary or an
// index without dictionary (each with its message).
std::optional<std::string> iniparser_getstr(int index, const char* name);
// iniparser_getstr, with `def` where it gives nothing.
std::string iniparser_getstring(int index, const char* name, const char* def);
// The value converted as strtol with base 0, under the dictionary's lock; `def` when missing.
int iniparser_getint(int index, const char* name, int def);
// Replaces the value of an existing name; 0 or -1. A value that could not be written back and
// read again unchanged (a control character such as a line break, blanks at either end, or both
// quote characters together with ';' or '#') is refused.
int iniparser_setstring(int index, const char* name, const char* value);
int iniparser_setstr(int index, const char* name, const char* value);
// Rewrites the file from the dictionary, atomically (temporary file, flush, rename); 0 or -1.
int iniparser_dump_ini(int index);
int iniparser_getnsec(int index);
// Name of section n in file order, "" for n at or beyond the count, or INI_ERROR_MARKER.
char* iniparser_getsecname(int index, int n);

// Empties one dictionary (tests, and a reload).
void iniparser_freedict(int index);
