// Configuration store.
//
// Each file of the fixed index that the program keeps (its table, kel_ini_table.h) has a static
// dictionary: entries in file order, never removed (a program whose loads replace the dictionary
// empties it first), a section line being an entry whose name has no ':' and a key line one named
// "section:key".
// Lookups scan linearly, comparing a 32-bit hash before the name.
//
// Saving is the place where the file can be lost, so it is careful: the file is written under a
// temporary name, flushed to disk and renamed over the old one, so a crash or a full disk never
// leaves a torn file (a torn file would stop dvsd at every start). Every value is written in the
// one form (plain, "double" or 'single' quoted) that the loader reads back unchanged, and a set
// refuses a value no form can carry, such as one with a line break, which would add lines to the
// file. A file that was not loaded whole (full dictionary, over-long lines) is never saved, since
// that would drop what did not fit.
#include "system/kel_iniparser.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "board/board.h"
#include "system/kel_file_save.h"
#include "system/kel_ini_table.h"

static constexpr int kNameSize = kIniNameSize;
static constexpr int kLineMax = 512;  // a line holds at most 511 characters with its line feed

// Null for an index outside the table or a file the program keeps no dictionary for.
static IniDict* dict_of(int index) {
    return index >= 1 && index <= 9 ? g_IniStore.files[index].dict : nullptr;
}

static uint32_t value_size(const IniDict* d) {
    return d->Entries ? sizeof(IniEntry::value) : sizeof(IniEntryLarge::value);
}
static char* key_at(IniDict* d, uint32_t i) {
    return d->Entries ? d->Entries[i].key : d->EntriesLarge[i].key;
}
static char* value_at(IniDict* d, uint32_t i) {
    return d->Entries ? d->Entries[i].value : d->EntriesLarge[i].value;
}
static uint32_t hash_at(IniDict* d, uint32_t i) {
    return d->Entries ? d->Entries[i].hash : d->EntriesLarge[i].hash;
}
static bool is_section(const char* key) {
    return strchr(key, ':') == nullptr;
}

static void say(const char* line) {
    printf("%s\n", line);
}

static void say_index_not_found() {
    say("kel_iniparser: file index not find");
}

static void say_unloaded(int index, const char* operation) {
    const IniFileSpec& f = g_IniStore.files[index];
    if (!f.names_itself_when_unloaded) {
        say("kel_iniparser: setstring error, file not load");
    } else if (strcmp(operation, "getsecname") == 0) {
        say("kel_iniparser: getsecname error, file not load");
    } else {
        printf("kel_iniparser: %s error, %s file not load\n", operation, f.base);
    }
}

// `message` holds "%s" where the file names the missing key.
static void say_missing(const char* message, NameInMessage kind, const char* lower, const char* caller) {
    std::string line(message);
    if (size_t at = line.find("%s"); at != std::string::npos)
        line.replace(at, 2, kind == NAME_LOWER ? lower : caller);
    say(line.c_str());
}

static uint32_t dictionary_hash(const char* lower) {
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(lower); *p; p++) {
        h += *p;
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

// Lower-cases `name` into the caller's buffer (each operation its own, so files run in parallel).
static void lower_into(const char* name, char out[kNameSize]) {
    size_t i = 0;
    for (; name[i] && i < kNameSize - 1; i++) out[i] = char(tolower(static_cast<unsigned char>(name[i])));
    out[i] = '\0';
}

// Index of the first entry named `lower`, or -1. REQUIRES: the dictionary's mutex.
static int find_entry(IniDict* d, const char* lower, uint32_t hash) {
    uint32_t n = d->EntryNum.load();
    for (uint32_t i = 0; i < n; i++)
        if (hash_at(d, i) == hash && strcmp(key_at(d, i), lower) == 0) return int(i);
    return -1;
}

static int index_from_path(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    for (int i = 1; i <= 9; i++)
        if (strcmp(base, g_IniStore.files[i].base) == 0) return i;
    say("kel_iniparser:index ini file error");
    return -1;
}

// Entries of the file were dropped at load: a save would lose them.
static void mark_incomplete(IniDict* d) {
    std::scoped_lock l(d->mutex);
    d->incomplete = true;
}

static void kel_dictionary_set(int index, const char* name, const char* value) {
    IniDict* d = dict_of(index);
    if (!d) {
        say_index_not_found();
        return;
    }
    size_t name_len = strlen(name), value_len = strlen(value);
    if (name_len >= kNameSize || value_len >= value_size(d)) {
        printf("kel_iniparser: key or value is too long %d,%d\n", int(name_len), int(value_len));
        mark_incomplete(d);
        return;
    }
    uint32_t hash = dictionary_hash(name);
    std::scoped_lock l(d->mutex);
    uint32_t n = d->EntryNum.load();
    if (n == d->Size) {
        if (index == CONFIG_CHN_INI)
            printf("struct over write%d\n", int(n));
        else
            say("struct over write");
        d->incomplete = true;
        return;
    }
    strcpy(key_at(d, n), name);
    memset(value_at(d, n), 0, value_size(d));
    memcpy(value_at(d, n), value, value_len);
    if (d->Entries)
        d->Entries[n].hash = hash;
    else
        d->EntriesLarge[n].hash = hash;
    d->EntryNum.store(n + 1);
}

static std::string strip(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b]))) b++;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) e--;
    return s.substr(b, e - b);
}

static std::string lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

enum line_status { LINE_UNPROCESSED, LINE_ERROR, LINE_EMPTY, LINE_COMMENT, LINE_SECTION, LINE_VALUE };

// Reads "key = value" in the three forms: "quoted" up to the next double quote, 'quoted' up to the
// next single quote, or bare up to the first ';' or '#'. A quoted value needs one character at least.
// "key =" with nothing after it is an empty value, so a cleared field survives a save and a load.
static bool parse_assignment(const std::string& line, std::string* key, std::string* value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *key = lower(strip(line.substr(0, eq)));
    if (key->empty()) return false;
    size_t v = eq + 1;
    while (v < line.size() && isspace(static_cast<unsigned char>(line[v]))) v++;
    if (v == line.size()) {
        value->clear();
        return true;
    }
    for (char quote : {'"', '\''}) {
        if (line[v] != quote) continue;
        size_t end = line.find(quote, v + 1);
        if (end == std::string::npos) end = line.size();
        if (end > v + 1) {
            *value = strip(line.substr(v + 1, end - v - 1));
            return true;
        }
    }
    size_t end = line.find_first_of(";#", v);
    if (end == std::string::npos) end = line.size();
    if (end == v) return false;
    *value = strip(line.substr(v, end - v));
    return true;
}

static line_status read_line(const std::string& raw, std::string* section, std::string* key,
                             std::string* value) {
    size_t e = raw.size();
    while (e > 0 && isspace(static_cast<unsigned char>(raw[e - 1]))) e--;
    std::string line = raw.substr(0, e);
    if (line.empty()) return LINE_EMPTY;
    if (line[0] == ';' || line[0] == '#' || line[0] == ' ' || line[0] == '\t') return LINE_COMMENT;
    if (line[0] == '[' && line.back() == ']') {
        std::string name = lower(strip(line.substr(1, line.find(']') - 1)));
        // A name that is empty or holds ':' could not be told from a key when the file is saved.
        if (name.empty() || name.find(':') != std::string::npos) return LINE_ERROR;
        *section = name;
        return LINE_SECTION;
    }
    return parse_assignment(line, key, value) ? LINE_VALUE : LINE_ERROR;
}

// The text the save writes after "= " so that the loader reads `v` back unchanged, or false.
static bool render_as_read(const std::string& v, std::string* out) {
    for (const std::string& candidate : {v, "\"" + v + "\"", "'" + v + "'"}) {
        std::string line = "k = " + candidate, key, back;
        while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (parse_assignment(line, &key, &back) && back == v) {
            *out = candidate;
            return true;
        }
    }
    return false;
}

// The line a save writes for `key` (without its section) and `value`.
static std::string saved_line(const char* key, const std::string& value) {
    std::string rendered;
    // A loaded value may hold what a set refuses (a tab inside quotes); it is kept as read.
    if (!render_as_read(value, &rendered)) rendered = value;
    std::string line = key;
    if (line.size() < 30) line.resize(30, ' ');
    return line + " = " + rendered + "\n";
}

// A line of a settings file. A key is written back from the start of its line, where a blank before
// it no longer stands: a key that would read back as a comment or a section heading there (the key
// ";" of "\r;=") could not survive a save, so it is a syntax error as well.
static line_status kel_iniparser_line(const std::string& raw, std::string* section, std::string* key,
                                      std::string* value) {
    line_status status = read_line(raw, section, key, value);
    if (status != LINE_VALUE) return status;
    std::string unused, key_back, value_back;
    bool kept = read_line(saved_line(key->c_str(), *value), &unused, &key_back, &value_back) == LINE_VALUE &&
                key_back == *key && value_back == *value;
    return kept ? LINE_VALUE : LINE_ERROR;
}

// As render_as_read, for a value that a set may store: one that no control character makes hard to
// read or edit.
static bool render_value(const char* value, std::string* out) {
    std::string v(value);
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f) return false;
    return render_as_read(v, out);
}

int iniparser_load(const char* path) {
    int index = index_from_path(path);
    if (g_IniStore.load_replaces) iniparser_freedict(index);
    FILE* f = fopen(board_path(path).c_str(), "r");
    if (!f) {
        printf("kel_iniparser: cannot open %s\n", path);
        return -1;
    }
    char buf[kLineMax];
    std::string section, key, value;
    while (fgets(buf, sizeof buf, f)) {
        size_t len = strlen(buf);
        if (len == 0 || buf[len - 1] != '\n') {
            say("kel_iniparser: input line too long");
            // The lines after it were not read.
            if (IniDict* d = dict_of(index)) mark_incomplete(d);
            fclose(f);
            return -1;
        }
        switch (kel_iniparser_line(buf, &section, &key, &value)) {
            case LINE_SECTION:
                kel_dictionary_set(index, section.c_str(), "");
                break;
            case LINE_VALUE:
                kel_dictionary_set(index, (section + ":" + key).c_str(), value.c_str());
                break;
            case LINE_ERROR:
                say("kel_iniparser: synsta error");
                break;
            default:
                break;
        }
    }
    fclose(f);
    return 0;
}

// Looks `name` up and hands its value to `use` under the dictionary's lock, as a set rewrites a value
// in place; null goes to `use` for a missing name, a bad name, an empty dictionary or a bad index.
template <typename Use>
static auto with_value(int index, const char* name, Use use) {
    if (!name || strlen(name) >= kNameSize) {
        say("key is NULL or too long");
        return use(nullptr);
    }
    IniDict* d = dict_of(index);
    if (!d) {
        say_index_not_found();
        return use(nullptr);
    }
    char lower_name[kNameSize];
    lower_into(name, lower_name);
    uint32_t hash = dictionary_hash(lower_name);
    std::scoped_lock l(d->mutex);
    if (d->EntryNum.load() == 0) {
        say_unloaded(index, "getstring");
        return use(nullptr);
    }
    int i = find_entry(d, lower_name, hash);
    if (i < 0) {
        say_missing(g_IniStore.files[index].get_missing, g_IniStore.files[index].missing_name, lower_name,
                    name);
        return use(nullptr);
    }
    return use(value_at(d, uint32_t(i)));
}

std::optional<std::string> iniparser_getstr(int index, const char* name) {
    return with_value(index, name,
                      [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; });
}

std::string iniparser_getstring(int index, const char* name, const char* def) {
    return iniparser_getstr(index, name).value_or(def);
}

int iniparser_getint(int index, const char* name, int def) {
    return with_value(index, name, [def](const char* v) { return v ? int(strtol(v, nullptr, 0)) : def; });
}

int iniparser_setstring(int index, const char* name, const char* value) {
    IniDict* d = dict_of(index);
    if (!d) {
        say_index_not_found();
        return -1;
    }
    if (!name || !value || strlen(name) >= kNameSize || strlen(value) >= value_size(d)) {
        say("kel_iniparser: key or value too long");
        return -1;
    }
    std::string rendered;
    if (!render_value(value, &rendered)) {
        say("kel_iniparser: value cannot be stored in the file");
        return -1;
    }
    char lower_name[kNameSize];
    lower_into(name, lower_name);
    uint32_t hash = dictionary_hash(lower_name);
    std::scoped_lock l(d->mutex);
    if (d->EntryNum.load() == 0) {
        say_unloaded(index, "setstring");
        return -1;
    }
    int i = find_entry(d, lower_name, hash);
    if (i < 0) {
        say_missing(g_IniStore.files[index].set_missing, g_IniStore.files[index].missing_name, lower_name,
                    name);
        return -1;
    }
    char* field = value_at(d, uint32_t(i));
    memset(field, 0, value_size(d));
    memcpy(field, value, strlen(value));
    return 0;
}

int iniparser_setstr(int index, const char* name, const char* value) {
    return iniparser_setstring(index, name, value);
}

// Writes the dictionary as the loader reads it. REQUIRES: the dictionary's mutex.
static bool write_entries(IniDict* d, FILE* out) {
    uint32_t n = d->EntryNum.load();
    auto write_key = [&](uint32_t i, const char* key_in_section) {
        fputs(saved_line(key_in_section, value_at(d, i)).c_str(), out);
    };
    // Keys that stood before the first section line keep their place at the top.
    for (uint32_t i = 0; i < n; i++)
        if (key_at(d, i)[0] == ':') write_key(i, key_at(d, i) + 1);
    bool any_section = false;
    for (uint32_t s = 0; s < n; s++) {
        const char* name = key_at(d, s);
        if (!is_section(name)) continue;
        bool repeated = false;  // a section header twice in the file is written once
        for (uint32_t t = 0; t < s && !repeated; t++)
            repeated = is_section(key_at(d, t)) && strcmp(key_at(d, t), name) == 0;
        if (repeated) continue;
        any_section = true;
        fprintf(out, "\n[%s]\n", name);
        size_t prefix = strlen(name);
        for (uint32_t i = 0; i < n; i++) {
            const char* key = key_at(d, i);
            if (strncmp(key, name, prefix) == 0 && key[prefix] == ':') write_key(i, key + prefix + 1);
        }
    }
    if (any_section) fprintf(out, "\n");
    return !ferror(out);
}

int iniparser_dump_ini(int index) {
    IniDict* d = dict_of(index);
    if (!d) {
        say_index_not_found();
        return -1;
    }
    const IniFileSpec& spec = g_IniStore.files[index];
    std::scoped_lock l(d->mutex);
    if (d->EntryNum.load() == 0) {
        // Nothing was loaded: saving would replace the file with an empty one.
        say_unloaded(index, "setstring");
        return -1;
    }
    if (d->incomplete) {
        printf("kel_iniparser: %s was not loaded whole, not saved\n", spec.base);
        return -1;
    }
    // dvsd and relaymate may save net_way.ini at once: each save is whole and atomic.
    auto write = [](FILE* out, void* dict) { return write_entries(static_cast<IniDict*>(dict), out); };
    if (Kel_File_Save(spec.path, spec.private_file ? 0600 : 0644, write, d) != 0) {
        printf("kel_iniparser: cannot save %s: %s\n", spec.path, strerror(errno));
        return -1;
    }
    return 0;
}

int iniparser_getnsec(int index) {
    IniDict* d = dict_of(index);
    if (!d) {
        say_index_not_found();
        return -1;
    }
    uint32_t n = d->EntryNum.load();
    if (n == 0) {
        say_unloaded(index, "getnsec");
        return -1;
    }
    int count = 0;
    for (uint32_t i = 0; i < n; i++)
        if (is_section(key_at(d, i))) count++;
    return count;
}

char* iniparser_getsecname(int index, int n) {
    static char none[1] = "";
    IniDict* d = dict_of(index);
    if (!d) {
        say_index_not_found();
        return INI_ERROR_MARKER;
    }
    uint32_t count = d->EntryNum.load();
    if (count == 0) {
        say_unloaded(index, "getsecname");
        return INI_ERROR_MARKER;
    }
    for (uint32_t i = 0; i < count; i++)
        if (is_section(key_at(d, i)) && n-- == 0) return key_at(d, i);
    return none;
}

void iniparser_freedict(int index) {
    IniDict* d = dict_of(index);
    if (!d) return;
    std::scoped_lock l(d->mutex);
    d->EntryNum.store(0);
    d->incomplete = false;
}
