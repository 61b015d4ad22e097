// User list and login check.
#include "system/kel_user_mng.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "system/kel_debug.h"
#include "system/kel_iniparser.h"

static const char KEL_MODULE[] = "src/app/kel_user_mng";

// A field of a peer's record as text: the peer may leave out the terminating NUL.
static std::string field_text(const uint8_t* record, int at) {
    const char* p = reinterpret_cast<const char*>(record + at);
    return std::string(p, strnlen(p, kUserFieldSize));
}

static void put_field(uint8_t* record, int at, const char* text) {
    memset(record + at, 0, kUserFieldSize);
    memcpy(record + at, text, strnlen(text, kUserFieldSize - 1));
}

static std::optional<std::string> stored(const std::string& name) {
    return iniparser_getstr(USER_LIST_INI, name.c_str());
}

// The first section, in file order, whose user name is `name` and that `accept`s; null when none.
template <typename Accept>
static const char* find_account(const std::string& name, Accept accept) {
    int sections = iniparser_getnsec(USER_LIST_INI);
    for (int i = 0; i < sections; i++) {
        const char* section = iniparser_getsecname(USER_LIST_INI, i);
        if (ini_is_missing(section) || !accept(section)) continue;
        std::optional<std::string> user = stored(std::string(section) + ":user_name");
        if (user && name == *user) return section;
    }
    return nullptr;
}

int kel_um_checkuser(const uint8_t* login_block, std::string* section) {
    std::string name = field_text(login_block, kLoginNameAt);
    std::string password = field_text(login_block, kLoginPasswordAt);
    const char* account = find_account(name, [](const char*) { return true; });
    if (!account) return -1;
    std::optional<std::string> pw = stored(std::string(account) + ":password");
    if (!pw || password != *pw) return -2;
    if (section) *section = account;
    return 0;
}

bool kel_um_name_taken_by_other(const std::string& name) {
    // The store compares section names without regard to case.
    return find_account(name, [](const char* section) { return strcasecmp(section, kOwnerSection) != 0; });
}

int kel_um_getuserlist(uint8_t* record) {
    std::optional<std::string> name = stored("user_0:user_name");
    if (!name) {
        KEL_ERROR("get user name error\n");
        return -1;
    }
    put_field(record, kUserRecordNameAt, name->c_str());
    std::optional<std::string> password = stored("user_0:password");
    if (!password) {
        KEL_ERROR("get user password error\n");
        return -1;
    }
    put_field(record, kUserRecordPasswordAt, password->c_str());
    return 0;
}

int kel_um_change_namepw(const uint8_t* record) {
    std::string name = field_text(record, kUserRecordNameAt);
    std::string password = field_text(record, kUserRecordPasswordAt);
    std::string old_name = iniparser_getstring(USER_LIST_INI, "user_0:user_name", "");
    // Logins find the first account of a name: taking another account's name would hand user_0's
    // logins, or that account's, to the other. A name the file already shares stays as it is.
    if (name != old_name && kel_um_name_taken_by_other(name)) {
        KEL_ERROR("change user name error\n");
        return -1;
    }
    if (iniparser_setstr(USER_LIST_INI, "user_0:user_name", name.c_str()) != 0) {
        KEL_ERROR("change user name error\n");
        return -1;
    }
    if (iniparser_setstr(USER_LIST_INI, "user_0:password", password.c_str()) != 0) {
        // Logins are checked against memory: a new name with the old password must not stay live.
        iniparser_setstr(USER_LIST_INI, "user_0:user_name", old_name.c_str());
        KEL_ERROR("change password name error\n");
        return -1;
    }
    return iniparser_dump_ini(USER_LIST_INI) == 0 ? 0 : -1;
}
