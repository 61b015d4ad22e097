// dvsd's table of the configuration store: its dictionaries and their capacities, the paths it
// saves to and its messages. dvsd keeps no dictionary for rm41.ini and loads each file once.
#include "system/kel_ini_table.h"

// Provides the fixed memory behind dvsd's settings and ties each file index to its dictionary,
// path and messages. The dictionaries start empty; iniparser_load appends to them, and the
// lookups, sets and saves of kel_iniparser reach them through g_IniStore.
static IniEntry g_chn_entries[128], g_md_entries[64], g_ptz_entries[64], g_recconf_entries[196],
    g_user_entries[32];
// Values here may have up to 255 characters, against 31 in the plain entries.
static IniEntryLarge g_guard_entries[128], g_mail_entries[64], g_netway_entries[64];

// The capacity must equal the array's length, as it is the only bound checked when an entry is
// appended. Section lines use entries too: 3 sections of 10 keys take 33. Exactly one of the two
// array pointers is set, and the store picks the entry layout by it.
static IniDict g_ConfigChnIni{{0}, 128, g_chn_entries, nullptr, {}, false};
static IniDict g_ConfigMdIni{{0}, 64, g_md_entries, nullptr, {}, false};
static IniDict g_GuardIni{{0}, 128, nullptr, g_guard_entries, {}, false};
static IniDict g_MailConf{{0}, 64, nullptr, g_mail_entries, {}, false};
static IniDict g_NetWayIni{{0}, 64, nullptr, g_netway_entries, {}, false};
static IniDict g_PtzIni{{0}, 64, g_ptz_entries, nullptr, {}, false};
static IniDict g_RecordConf{{0}, 196, g_recconf_entries, nullptr, {}, false};
static IniDict g_UserListIni{{0}, 32, g_user_entries, nullptr, {}, false};

// A row's position is its file index, so rows must not be reordered; row 0 stays empty because
// indexes start at 1. With the final false, loading a file twice would append its entries again,
// and lookups would still find the first ones.
const IniStoreTable g_IniStore{
    {
        {},
        {"config_chn.ini", "/dvs/config_chn.ini", false, "kel_iniparser: config_chn.ini key %s not found",
         "kel_iniparser:config_chn.ini key not found", NAME_LOWER, true, &g_ConfigChnIni},
        {"config_md.ini", "/dvs/config_md.ini", false, "kel_iniparser: config_md.ini key not found",
         "kel_iniparser:config_md.ini key not found", NAME_NONE, false, &g_ConfigMdIni},
        {"guard.ini", "/dvs/guard.ini", false, "kel_iniparser: guard.ini:%s key not found",
         "kel_iniparser:guard.ini:%s key not found", NAME_CALLER, false, &g_GuardIni},
        {"mail.conf", "/dvs/mail.conf", true, "kel_iniparser: mail.conf key not found",
         "kel_iniparser:mail.conf key not found", NAME_NONE, false, &g_MailConf},
        {"net_way.ini", "/dvs/net_way.ini", true, "kel_iniparser: net_way.ini key not found",
         "kel_iniparser:net_way.ini key not found", NAME_NONE, true, &g_NetWayIni},
        {"rm41.ini", "/dvs/rm41.ini", false, "kel_iniparser: rm41.ini key not found",
         "kel_iniparser:rm41.ini key not found", NAME_NONE, false, nullptr},
        {"ptz.ini", "/dvs/ptz.ini", false, "kel_iniparser: ptz.ini key not found",
         "kel_iniparser:ptz.ini key not found", NAME_NONE, false, &g_PtzIni},
        {"record.conf", "/dvs/record.conf", false, "kel_iniparser: record.conf key %s not found",
         "kel_iniparser:record.conf key not found", NAME_LOWER, true, &g_RecordConf},
        {"user_list.ini", "/dvs/user_list.ini", true, "kel_iniparser: user_list.ini key not found",
         "kel_iniparser:user_list.ini key not found", NAME_NONE, true, &g_UserListIni},
    },
    false,
};
