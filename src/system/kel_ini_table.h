// The configuration store's tables: what one program keeps of each file of the index. The store's
// code (kel_iniparser) is the same in every program; each program links one table of its own, with
// its dictionaries, their capacities, where it saves each file and the messages it prints: dvsd's
// in kel_ini_files, relaymate's in relay/.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr int kIniNameSize = 32;  // key field, NUL included

struct IniEntry {
    char key[kIniNameSize];
    char value[32];
    uint32_t hash;
};

struct IniEntryLarge {
    char key[kIniNameSize];
    char value[256];
    uint32_t hash;
};

struct IniDict {
    std::atomic<uint32_t> EntryNum;  // grows only while loading; read without the lock
    uint32_t Size;
    IniEntry* Entries;
    IniEntryLarge* EntriesLarge;
    std::mutex mutex;  // guards the entries' contents
    bool incomplete;   // under mutex: entries were dropped at load (full, or too long to hold)
};

// The messages one file prints. A missing name is reported with no name, the lower-cased name or
// the name as the caller wrote it.
enum NameInMessage { NAME_NONE, NAME_LOWER, NAME_CALLER };

struct IniFileSpec {
    const char* base;
    const char* path;   // where a save writes the file
    bool private_file;  // holds passwords: created readable by its owner only
    const char* set_missing;
    const char* get_missing;
    NameInMessage missing_name;
    bool names_itself_when_unloaded;  // "setstring error, <base> file not load" and the like
    IniDict* dict;                    // null: the program keeps no dictionary for this file
};

struct IniStoreTable {
    IniFileSpec files[10];  // by INI_FILE_INDEX; entry 0 unused
    bool load_replaces;     // a load first empties the dictionary, so a file can be loaded again
};

// The program's table.
extern const IniStoreTable g_IniStore;
