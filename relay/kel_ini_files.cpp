// relaymate's table of the configuration store. It differs from dvsd's: other capacities, a
// dictionary for rm41.ini, loads that replace what a file held (the relay reloads net_way.ini
// before every write), net_way.ini saved to /dvs and every other file to its base name in the
// working directory, and one message pattern for every file.
#include "system/kel_ini_table.h"

static IniEntry g_chn_entries[128], g_md_entries[64], g_rm41_entries[256], g_ptz_entries[32],
    g_recconf_entries[128], g_user_entries[32];
static IniEntryLarge g_guard_entries[96], g_mail_entries[32], g_netway_entries[64];

static IniDict g_ConfigChnIni{{0}, 128, g_chn_entries, nullptr, {}, false};
static IniDict g_ConfigMdIni{{0}, 64, g_md_entries, nullptr, {}, false};
static IniDict g_GuardIni{{0}, 96, nullptr, g_guard_entries, {}, false};
static IniDict g_MailConf{{0}, 32, nullptr, g_mail_entries, {}, false};
static IniDict g_NetWayIni{{0}, 64, nullptr, g_netway_entries, {}, false};
static IniDict g_Rm41Ini{{0}, 256, g_rm41_entries, nullptr, {}, false};
static IniDict g_PtzIni{{0}, 32, g_ptz_entries, nullptr, {}, false};
static IniDict g_RecordConf{{0}, 128, g_recconf_entries, nullptr, {}, false};
static IniDict g_UserListIni{{0}, 32, g_user_entries, nullptr, {}, false};

#define RELAY_FILE(base, path, private_file, dict)                         \
    {                                                                      \
        base, path, private_file, "kel_iniparser: " base " key not found", \
            "kel_iniparser:" base " key not found", NAME_NONE, false, dict \
    }

const IniStoreTable g_IniStore{
    {
        {},
        RELAY_FILE("config_chn.ini", "config_chn.ini", false, &g_ConfigChnIni),
        RELAY_FILE("config_md.ini", "config_md.ini", false, &g_ConfigMdIni),
        RELAY_FILE("guard.ini", "guard.ini", false, &g_GuardIni),
        RELAY_FILE("mail.conf", "mail.conf", true, &g_MailConf),
        RELAY_FILE("net_way.ini", "/dvs/net_way.ini", true, &g_NetWayIni),
        RELAY_FILE("rm41.ini", "rm41.ini", false, &g_Rm41Ini),
        RELAY_FILE("ptz.ini", "ptz.ini", false, &g_PtzIni),
        RELAY_FILE("record.conf", "record.conf", false, &g_RecordConf),
        RELAY_FILE("user_list.ini", "user_list.ini", true, &g_UserListIni),
    },
    true,
};
