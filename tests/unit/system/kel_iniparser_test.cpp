/*
 * Exercises the settings store: which lines a load accepts, how names are looked up, what a set
 * refuses and what a save writes back. Tests place a file under a temporary board root, load it by
 * path and then address it by file index and a "section:key" name. A set changes only the copy in
 * memory until iniparser_dump_ini writes the file. The store outlives a single test, so the
 * fixture releases its slots afterwards, and tests that must see the disk content again release
 * the slot before reloading. Printed messages are part of the checked behaviour.
 */
#include "system/kel_iniparser.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "test_support.h"

namespace {
// Gives each test an empty board root and a store with nothing loaded. The helpers catch what the
// store prints, so a test sees messages only when it asks for them.
class IniStore : public ::testing::Test {
  protected:
    TempBoardRoot root;
    void TearDown() override {
        // Releases the slots by number without knowing which ones the test loaded, so releasing an
        // unloaded slot has to be harmless.
        for (int i = 1; i <= 9; i++) iniparser_freedict(i);
    }
    // Writes and loads a board file, returning the load's result and what it printed.
    int load(const std::string& board_path, const std::string& content, std::string* out = nullptr) {
        root.write(board_path, content);
        int rc = 0;
        std::string printed = CaptureOutput([&] { rc = iniparser_load(board_path.c_str()); });
        if (out) *out = printed;
        return rc;
    }
    // Returns "<default>" for a name without a value, which keeps a missing key apart from one
    // stored with an empty value.
    std::string get(int index, const char* name) {
        std::string v;
        CaptureOutput([&] { v = iniparser_getstring(index, name, "<default>"); });
        return v;
    }
    // Changes the value in memory only; call iniparser_dump_ini to bring it into the file.
    int set(int index, const char* name, const char* value, std::string* out = nullptr) {
        int rc = 0;
        std::string printed = CaptureOutput([&] { rc = iniparser_setstring(index, name, value); });
        if (out) *out = printed;
        return rc;
    }
};
}  // namespace

TEST_F(IniStore, LineFormsFromTheLoadingRules) {
    // A line is dropped when saving its key and value from column one would turn it into something
    // else. "\r[x] = ]" would come back as the section line "[x] = ]", while "\r[y = v" has no
    // closing bracket and is kept.
    const struct {
        const char* line;
        const char* name;
        const char* expected;  // "<default>" when the line stores nothing
    } cases[] = {
        {"a = plain", "s:a", "plain"},
        {"b=tight", "s:b", "tight"},
        {"c = value ;comment", "s:c", "value"},
        {"d = value#comment", "s:d", "value"},
        {"e = 'semi;colon'", "s:e", "semi;colon"},
        {"f = \"hash#inside\"", "s:f", "hash#inside"},
        {"g = \"\"", "s:g", "\"\""},  // a quoted value needs one character, so the bare form wins
        {"  h = indented", "s:h", "<default>"},
        {"\ti = tabbed", "s:i", "<default>"},
        {"j = Mixed Case", "s:j", "Mixed Case"},
        {"K = upper key", "s:k", "upper key"},
        {"l = ;only comment", "s:l", "<default>"},
        {"no equals sign", "s:no equals sign", "<default>"},
        {"\r = key of blanks", "s:", "<default>"},  // a save could not write it back
        {"[m = n]#", "s:[m", "<default>"},          // saved as "[m = n]", a section line
        // A save writes the key from the start of its line: these would read back as a comment
        // or a section heading there; the last reads back as it is.
        {"\r;k = comment key", "s:;k", "<default>"},
        {"\r#k = comment key", "s:#k", "<default>"},
        {"\r[x] = ]", "s:[x]", "<default>"},
        {"\r[y = v", "s:[y", "v"},
        {"\v; = comment key", "s:;", "<default>"},  // written back, it would read as a comment
        {"\v# = comment key", "s:#", "<default>"},
        {"[t = ];'", "s:[t", "<default>"},  // written back as "[t = ]", it would read as a section
    };
    // The lines share one file and one section, stored in lower case as "s". A row that opened a
    // section of its own would move the rows after it and break their lookups.
    std::string file = "[S]\n";
    for (const auto& c : cases) file += std::string(c.line) + "\n";
    ASSERT_EQ(load("/dvs/config_chn.ini", file), 0);
    for (const auto& c : cases) EXPECT_EQ(get(CONFIG_CHN_INI, c.name), c.expected) << c.line;
}

TEST_F(IniStore, KeyWithNothingAfterTheEqualsSignIsAnEmptyValue) {
    // Saved empty values are written this way; reading them back keeps a cleared field.
    ASSERT_EQ(load("/dvs/net_way.ini", "[pppoe]\npppoe_pw =\n"), 0);
    // A key that was dropped would give "<default>" here, so the empty text proves that it was
    // stored.
    EXPECT_EQ(get(NET_WAY_INI, "pppoe:pppoe_pw"), "");
}

TEST_F(IniStore, SyntaxErrorIsReportedAndTheLineSkipped) {
    std::string out;
    // A line with no key costs only itself: the load still returns 0 and goes on to the next line.
    ASSERT_EQ(load("/dvs/config_chn.ini", "[s]\n=x\nk = v\n", &out), 0);
    EXPECT_EQ(out, "kel_iniparser: synsta error\n");
    EXPECT_EQ(get(CONFIG_CHN_INI, "s:k"), "v");
}

TEST_F(IniStore, LastLineWithoutLineFeedFailsTheLoadButKeepsEarlierLines) {
    std::string out;
    // A last line without its line feed is treated like an overlong one, with the same message.
    // The load returns -1, yet what it read before stays available.
    EXPECT_EQ(load("/dvs/config_chn.ini", "[tv]\ncountry = 39\narea = 1", &out), -1);
    EXPECT_EQ(out, "kel_iniparser: input line too long\n");
    EXPECT_EQ(get(CONFIG_CHN_INI, "tv:country"), "39");
    EXPECT_EQ(get(CONFIG_CHN_INI, "tv:area"), "<default>");
}

TEST_F(IniStore, LineOf511CharactersIsTooLong) {
    // "k = " and 507 characters make 511 before the line feed. The second file's line has 4 + 250
    // = 254 and loads.
    EXPECT_EQ(load("/dvs/net_way.ini", "[s]\nk = " + std::string(507, 'v') + "\n"), -1);
    // A failed load still leaves its earlier entries in the slot, so clear it before loading the
    // next file.
    iniparser_freedict(NET_WAY_INI);
    EXPECT_EQ(load("/dvs/net_way.ini", "[s]\nk = " + std::string(250, 'v') + "\n"), 0);
    EXPECT_EQ(get(NET_WAY_INI, "s:k").size(), 250u);
}

TEST_F(IniStore, MissingFileFailsWithItsPath) {
    std::string out = CaptureOutput([] { EXPECT_EQ(iniparser_load("/dvs/user_list.ini"), -1); });
    EXPECT_EQ(out, "kel_iniparser: cannot open /dvs/user_list.ini\n");
}

TEST_F(IniStore, OverLongNamesAndValuesAreSkipped) {
    std::string out;
    // 32-character values do not fit config_chn.ini; 255 fit net_way.ini.
    ASSERT_EQ(load("/dvs/config_chn.ini", "[s]\nk = " + std::string(32, 'v') + "\nok = 1\n", &out), 0);
    // The two numbers are the lengths of the full name and the value: "s:k" has 3 characters, the
    // value 32.
    EXPECT_EQ(out, "kel_iniparser: key or value is too long 3,32\n");
    EXPECT_EQ(get(CONFIG_CHN_INI, "s:k"), "<default>");
    EXPECT_EQ(get(CONFIG_CHN_INI, "s:ok"), "1");
}

TEST_F(IniStore, LookupIsCaseInsensitiveAndKeepsTheValuesCase) {
    ASSERT_EQ(load("/dvs/config_chn.ini", "[tv]\ncountry = PAL\n"), 0);
    EXPECT_EQ(get(CONFIG_CHN_INI, "Tv:Country"), "PAL");
}

// Every lookup that finds no value says why, and each getter then gives what a missing name gives.
TEST_F(IniStore, LookupsThatFindNoValueSayWhyAndGiveNothingOrTheDefault) {
    // Only this file is loaded, so the rows with other indexes reach the messages for files that
    // are not loaded or not known.
    ASSERT_EQ(load("/dvs/config_chn.ini", "[tv]\ncountry = 39\n"), 0);
    // Must outlive the table below, which keeps only the pointer from c_str().
    const std::string name32(32, 'k');
    const struct {
        int index;
        const char* name;
        const char* message;
    } cases[] = {
        {CONFIG_CHN_INI, name32.c_str(), "key is NULL or too long"},
        {CONFIG_CHN_INI, nullptr, "key is NULL or too long"},
        {CONFIG_CHN_INI, "tv:none", "kel_iniparser:config_chn.ini key not found"},
        {NET_WAY_INI, "a:b", "kel_iniparser: getstring error, net_way.ini file not load"},
        {RM41_INI, "a:b", "kel_iniparser: file index not find"},
        {GUARD_INI, "a:b", "kel_iniparser: setstring error, file not load"},
    };
    for (const auto& c : cases) {
        const std::string said = std::string(c.message) + "\n", name = c.name ? c.name : "(null)";
        EXPECT_EQ(CaptureOutput([&] { EXPECT_FALSE(iniparser_getstr(c.index, c.name)) << name; }), said);
        EXPECT_EQ(CaptureOutput([&] { EXPECT_EQ(iniparser_getstring(c.index, c.name, "d"), "d") << name; }),
                  said);
        EXPECT_EQ(CaptureOutput([&] { EXPECT_EQ(iniparser_getint(c.index, c.name, 9), 9) << name; }), said);
    }
}

TEST_F(IniStore, GetIntConvertsLikeStrtolWithBaseZero) {
    ASSERT_EQ(
        load("/dvs/config_chn.ini", "[n]\ndec = 42\nhex = 0x1F\noct = 010\nmixed = 12abc\ntext = abc\n"), 0);
    // Base zero reads 0x1F as 31 and 010 as octal 8, and stops at the first character that does
    // not fit, so 12abc gives 12. Text without digits gives 0, because the key was found; the
    // default is for missing names only.
    const std::pair<const char*, int> cases[] = {{"n:dec", 42},   {"n:hex", 31}, {"n:oct", 8},
                                                 {"n:mixed", 12}, {"n:text", 0}, {"n:missing", -7}};
    for (const auto& [name, expected] : cases) {
        CaptureOutput([&] { EXPECT_EQ(iniparser_getint(CONFIG_CHN_INI, name, -7), expected) << name; });
    }
}

TEST_F(IniStore, DuplicateKeysAreStoredTwiceAndTheFirstWins) {
    ASSERT_EQ(load("/dvs/config_chn.ini", "[s]\nk = first\nk = second\n"), 0);
    EXPECT_EQ(get(CONFIG_CHN_INI, "s:k"), "first");
    // A set reaches the same entry that a lookup finds, the first. The second keeps its own value
    // and is still written by the save.
    ASSERT_EQ(set(CONFIG_CHN_INI, "s:k", "changed"), 0);
    CaptureOutput([] { ASSERT_EQ(iniparser_dump_ini(CONFIG_CHN_INI), 0); });
    EXPECT_EQ(root.read("/dvs/config_chn.ini"),
              "\n[s]\n"
              "k                              = changed\n"
              "k                              = second\n\n");
}

TEST_F(IniStore, The129thEntryOfConfigChnIsDroppedWithTheCount) {
    std::string file = "[s]\n";
    // The section heading takes an entry too, so 128 keys need 129 places and the last key, k127,
    // does not fit.
    for (int i = 0; i < 128; i++) file += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    std::string out;
    // Dropping an entry does not fail the load, so callers learn of it only from the message.
    ASSERT_EQ(load("/dvs/config_chn.ini", file, &out), 0);
    EXPECT_EQ(out, "struct over write128\n");
    EXPECT_EQ(get(CONFIG_CHN_INI, "s:k126"), "126");  // 127 keys after the section entry
    EXPECT_EQ(get(CONFIG_CHN_INI, "s:k127"), "<default>");
}

TEST_F(IniStore, AFileNotLoadedWholeIsNeverSavedOverWhatDidNotFit) {
    std::string full = "[s]\n";
    for (int i = 0; i < 40; i++) full += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    // The first file needs 41 entries, the section and 40 keys, where 32 fit. The second has room
    // enough, but its password of 40 characters exceeds the 31 allowed.
    const std::string cases[] = {full, "[user_0]\npassword = " + std::string(40, 'p') + "\nuser_name = a\n"};
    for (const std::string& file : cases) {
        ASSERT_EQ(load("/dvs/user_list.ini", file), 0);  // capacity 32, values of 31 characters
        // The load returned 0, so the store itself has to remember that something was left out.
        // Saving now would erase those entries from the disk.
        std::string out = CaptureOutput([] { EXPECT_EQ(iniparser_dump_ini(USER_LIST_INI), -1); });
        EXPECT_EQ(out, "kel_iniparser: user_list.ini was not loaded whole, not saved\n");
        EXPECT_EQ(root.read("/dvs/user_list.ini"), file);
        // Both cases use the same slot, so the next one must start from an empty store.
        iniparser_freedict(USER_LIST_INI);
    }
}

// A load that stops at a line it cannot read leaves the lines after it unread: a save would drop them.
TEST_F(IniStore, AFileWhoseLoadStoppedEarlyIsNeverSaved) {
    // The explicit length of 34 keeps the text after the embedded zero byte, where a plain literal
    // would end. The other two files stop the load with a line of 600 characters and with a
    // missing last line feed.
    const std::string cases[] = {std::string("[s]\nk = 1\nnul = a\0b\n[t]\nlater = 2\n", 34),
                                 "[s]\nk = 1\n" + std::string(600, 'x') + "\n[t]\nlater = 2\n",
                                 "[s]\nk = 1\nlast = without line feed"};
    for (const std::string& file : cases) {
        ASSERT_EQ(load("/dvs/net_way.ini", file), -1);
        std::string out = CaptureOutput([] { EXPECT_EQ(iniparser_dump_ini(NET_WAY_INI), -1); });
        EXPECT_EQ(out, "kel_iniparser: net_way.ini was not loaded whole, not saved\n");
        EXPECT_EQ(root.read("/dvs/net_way.ini"), file);
        iniparser_freedict(NET_WAY_INI);
    }
}

TEST_F(IniStore, SetChangesOnlyExistingNames) {
    ASSERT_EQ(load("/dvs/config_chn.ini", "[tv]\ncountry = 39\n"), 0);
    std::string out;
    // A set does not create keys. The message shows the name in lower case, the form in which it
    // is searched.
    EXPECT_EQ(set(CONFIG_CHN_INI, "TV:Missing", "1", &out), -1);
    EXPECT_EQ(out, "kel_iniparser: config_chn.ini key tv:missing not found\n");
    EXPECT_EQ(set(CONFIG_CHN_INI, "tv:country", "12"), 0);
    CaptureOutput([] { EXPECT_EQ(iniparser_getint(CONFIG_CHN_INI, "tv:country", 0), 12); });
    CaptureOutput([] { ASSERT_EQ(iniparser_dump_ini(CONFIG_CHN_INI), 0); });
    // Holds only the changed key: the refused name left no trace in the store.
    EXPECT_EQ(root.read("/dvs/config_chn.ini"), "\n[tv]\ncountry                        = 12\n\n");
}

TEST_F(IniStore, SetRefusesValuesThatDoNotFitTheField) {
    ASSERT_EQ(load("/dvs/config_chn.ini", "[s]\nk = v\n"), 0);
    std::string out;
    // 31 characters are the longest value here, so 32 is refused outright rather than cut.
    EXPECT_EQ(set(CONFIG_CHN_INI, "s:k", std::string(32, 'x').c_str(), &out), -1);
    EXPECT_EQ(out, "kel_iniparser: key or value too long\n");
    EXPECT_EQ(set(CONFIG_CHN_INI, "s:k", std::string(31, 'x').c_str()), 0);
}

TEST_F(IniStore, SetRefusesAValueThatWouldAddLinesOrCannotBeReadBack) {
    ASSERT_EQ(load("/dvs/user_list.ini", "[user_0]\nuser_name = admin\npassword = secret\n"), 0);
    // The first value would add a line with a key of its own. Blanks at either end would be
    // trimmed when read back. The last needs quotes because of its #, but contains both kinds, so
    // neither can enclose it.
    for (const char* bad : {"x\ndefp2pip = 1.2.3.4", "a\rb", "tab\there", " lead", "trail ", "both\"'#"}) {
        EXPECT_EQ(set(USER_LIST_INI, "user_0:password", bad), -1) << bad;
    }
    // A refused set must leave the earlier password in place, not an empty or partly written one.
    EXPECT_EQ(get(USER_LIST_INI, "user_0:password"), "secret");
}

// Values the loader would cut or change if written bare come back unchanged after a save and a load.
TEST_F(IniStore, SaveThenLoadGivesBackEveryValue) {
    ASSERT_EQ(load("/dvs/net_way.ini", "[wifi]\nessid = home\nwifipwd = x\n[pppoe]\npppoe_pw = y\n"), 0);
    // Written bare, "ab#cd" would come back as "ab" and ";starts" as nothing. The third holds a
    // double quote as well as a semicolon, so it can only be enclosed in single quotes.
    const std::pair<const char*, const char*> values[] = {
        {"wifi:essid", "ab#cd"}, {"wifi:wifipwd", ";starts"}, {"pppoe:pppoe_pw", "q\"uo;te"}};
    for (const auto& [name, value] : values) ASSERT_EQ(set(NET_WAY_INI, name, value), 0) << value;
    // Replaces the quoted text set just above, so this first round trip tests the empty value. The
    // quoted text gets its own round trip further down.
    ASSERT_EQ(set(NET_WAY_INI, "pppoe:pppoe_pw", ""), 0);  // a cleared field stays a field
    CaptureOutput([] { ASSERT_EQ(iniparser_dump_ini(NET_WAY_INI), 0); });
    // Without this the lookups could be answered from memory and would prove nothing about the
    // file.
    iniparser_freedict(NET_WAY_INI);
    // No output means that no saved line was rejected as a syntax error or as too long.
    ASSERT_EQ(CaptureOutput([] { EXPECT_EQ(iniparser_load("/dvs/net_way.ini"), 0); }), "");
    EXPECT_EQ(get(NET_WAY_INI, "wifi:essid"), "ab#cd");
    EXPECT_EQ(get(NET_WAY_INI, "wifi:wifipwd"), ";starts");
    EXPECT_EQ(get(NET_WAY_INI, "pppoe:pppoe_pw"), "");
    EXPECT_EQ(set(NET_WAY_INI, "pppoe:pppoe_pw", "q\"uo;te"), 0);
    CaptureOutput([] { ASSERT_EQ(iniparser_dump_ini(NET_WAY_INI), 0); });
    iniparser_freedict(NET_WAY_INI);
    CaptureOutput([] { iniparser_load("/dvs/net_way.ini"); });
    EXPECT_EQ(get(NET_WAY_INI, "pppoe:pppoe_pw"), "q\"uo;te");
}

// A value read from quotes may hold a tab, which a set refuses; a save must still keep it whole.
TEST_F(IniStore, SaveKeepsQuotedValuesWithControlCharactersAsRead) {
    ASSERT_EQ(load("/dvs/net_way.ini", "[s]\nq = \"hash#in\tside\"\nr = 'a\tb;c'\n"), 0);
    // The save has to put the quotes back: bare, the first value would end at its # and the second
    // at its semicolon.
    CaptureOutput([] { ASSERT_EQ(iniparser_dump_ini(NET_WAY_INI), 0); });
    iniparser_freedict(NET_WAY_INI);
    ASSERT_EQ(CaptureOutput([] { EXPECT_EQ(iniparser_load("/dvs/net_way.ini"), 0); }), "");
    EXPECT_EQ(get(NET_WAY_INI, "s:q"), "hash#in\tside");
    EXPECT_EQ(get(NET_WAY_INI, "s:r"), "a\tb;c");
}

// A set rewrites the value in place, to a longer and a shorter text in turn, while another thread
// reads it: each getter gives the old or the new value, never a mix of both texts nor the cleared
// field (the thread sanitizer also watches the two meet).
TEST_F(IniStore, AValueReadWhileAnotherThreadSetsItIsTheOldOrTheNew) {
    ASSERT_EQ(load("/dvs/config_chn.ini", "[tv]\ncountry = 1000000\n"), 0);
    // Each row reads the value through another getter and turns it into text, so one loop can
    // compare them. Their fallbacks, -1 and "(missing)", match neither valid value and count as
    // errors.
    const struct {
        const char* getter;
        std::string (*read)();
    } readers[] = {
        {"getint", [] { return std::to_string(iniparser_getint(CONFIG_CHN_INI, "tv:country", -1)); }},
        {"getstr", [] { return iniparser_getstr(CONFIG_CHN_INI, "tv:country").value_or("(missing)"); }},
        {"getstring", [] { return iniparser_getstring(CONFIG_CHN_INI, "tv:country", "(missing)"); }},
    };
    for (const auto& reader : readers) {
        std::atomic<bool> stop{false};
        // Runs until stop is set, using the flag by reference, so it must be joined before the
        // flag goes out of scope.
        std::thread setter([&] {
            for (int i = 0; !stop.load(); i++)
                iniparser_setstring(CONFIG_CHN_INI, "tv:country", i % 2 ? "2" : "1000000");
        });
        int mixed = 0;
        for (int i = 0; i < 200000; i++) {
            std::string v = reader.read();
            // Writing "2" over "1000000" without its end mark would show "2000000" for a moment,
            // and a cleared field would read as "" or 0. Each of these counts here.
            mixed += v != "1000000" && v != "2";
        }
        // Set the flag before joining, since the setter has no other way to finish and join would
        // wait for good.
        stop = true;
        setter.join();
        EXPECT_EQ(mixed, 0) << reader.getter;
    }
}

TEST_F(IniStore, SaveIsAtomicAndKeepsPasswordFilesPrivate) {
    ASSERT_EQ(load("/dvs/user_list.ini", "[user_0]\npassword = a\n"), 0);
    // Loosens the mode first, so that 0600 afterwards has to come from the save and not from the
    // old file.
    chmod(root.path("/dvs/user_list.ini").c_str(), 0644);
    CaptureOutput([] { ASSERT_EQ(iniparser_dump_ini(USER_LIST_INI), 0); });
    struct stat st {};
    ASSERT_EQ(stat(root.path("/dvs/user_list.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(root.path("/dvs/user_list.ini.tmp")));
}

TEST_F(IniStore, FailedWriteReportsAndLeavesTheOldFileAndNoTemporary) {
    ASSERT_EQ(load("/dvs/config_chn.ini", "[s]\nk = v\n"), 0);
    set(CONFIG_CHN_INI, "s:k", "new");
    // A disk that fills during the save: writes beyond 8 bytes fail.
    int rc = 0;
    // The result is carried out of the lambda and checked once the limit no longer applies.
    WithFileSizeLimit(8, [&] { rc = iniparser_dump_ini(CONFIG_CHN_INI); });
    EXPECT_EQ(rc, -1);
    // The new value exists only in memory; the file must still hold the text from before the set,
    // to the last byte.
    EXPECT_EQ(root.read("/dvs/config_chn.ini"), "[s]\nk = v\n");
    for (const auto& entry : std::filesystem::directory_iterator(root.path("/dvs")))
        EXPECT_EQ(entry.path().filename(), "config_chn.ini");
}

TEST_F(IniStore, AFileNeverLoadedIsNotSavedEmpty) {
    // The file exists on disk but was not loaded. Saving the empty store over it would wipe its
    // settings, so the save has to refuse.
    root.write("/dvs/config_md.ini", "[md]\nk = v\n");
    std::string out = CaptureOutput([] { EXPECT_EQ(iniparser_dump_ini(CONFIG_MD_INI), -1); });
    EXPECT_EQ(out, "kel_iniparser: setstring error, file not load\n");
    EXPECT_EQ(root.read("/dvs/config_md.ini"), "[md]\nk = v\n");
}

TEST_F(IniStore, SectionNamesThatASaveCouldNotKeepApartAreSyntaxErrors) {
    std::string out;
    // With a colon in the section name, "a:b:y" could mean key y of [a:b] or key b:y of [a]. The
    // empty name is refused as well, which makes two messages.
    ASSERT_EQ(load("/dvs/config_chn.ini", "[a]\nx = 1\n[]\n[a:b]\ny = 2\n", &out), 0);
    EXPECT_EQ(out, "kel_iniparser: synsta error\nkel_iniparser: synsta error\n");
    EXPECT_EQ(iniparser_getnsec(CONFIG_CHN_INI), 1);
    EXPECT_EQ(get(CONFIG_CHN_INI, "a:y"), "2");  // still under the last good section
}

TEST_F(IniStore, RepeatedSectionHeaderIsWrittenOnce) {
    // The second [a] adds to the first, so z moves up beside x in the saved file and the order of
    // lines may differ from what was loaded.
    ASSERT_EQ(load("/dvs/config_chn.ini", "[a]\nx = 1\n[b]\ny = 2\n[a]\nz = 3\n"), 0);
    CaptureOutput([] { ASSERT_EQ(iniparser_dump_ini(CONFIG_CHN_INI), 0); });
    EXPECT_EQ(root.read("/dvs/config_chn.ini"),
              "\n[a]\n"
              "x                              = 1\n"
              "z                              = 3\n"
              "\n[b]\n"
              "y                              = 2\n\n");
}

TEST_F(IniStore, SectionCountAndNames) {
    ASSERT_EQ(load("/dvs/user_list.ini", "[User_0]\nuser_name = a\n[user_1]\nuser_name = b\n"), 0);
    EXPECT_EQ(iniparser_getnsec(USER_LIST_INI), 2);
    EXPECT_STREQ(iniparser_getsecname(USER_LIST_INI, 0), "user_0");
    EXPECT_STREQ(iniparser_getsecname(USER_LIST_INI, 1), "user_1");
    // A position past the last section gives an empty name, not a null pointer, and stays harmless
    // far beyond the end.
    EXPECT_STREQ(iniparser_getsecname(USER_LIST_INI, 2), "");
    EXPECT_STREQ(iniparser_getsecname(USER_LIST_INI, 99), "");
    std::string out = CaptureOutput([] { EXPECT_EQ(iniparser_getnsec(NET_WAY_INI), -1); });
    EXPECT_EQ(out, "kel_iniparser: getnsec error, net_way.ini file not load\n");
}

// What each file prints for a missing name and when it is not loaded.
TEST_F(IniStore, MessagesOfEachFile) {
    // The wording differs by file: some messages carry the name in lower case, guard.ini repeats
    // it as the caller wrote it, and others leave it out.
    const struct {
        int index;
        const char* path;
        const char* set_missing;
        const char* get_missing;
    } files[] = {
        {CONFIG_CHN_INI, "/dvs/config_chn.ini", "kel_iniparser: config_chn.ini key s:no not found",
         "kel_iniparser:config_chn.ini key not found"},
        {CONFIG_MD_INI, "/dvs/config_md.ini", "kel_iniparser: config_md.ini key not found",
         "kel_iniparser:config_md.ini key not found"},
        {GUARD_INI, "/dvs/guard.ini", "kel_iniparser: guard.ini:S:No key not found",
         "kel_iniparser:guard.ini:S:No key not found"},
        {MAIL_CONF, "/dvs/mail.conf", "kel_iniparser: mail.conf key not found",
         "kel_iniparser:mail.conf key not found"},
        {NET_WAY_INI, "/dvs/net_way.ini", "kel_iniparser: net_way.ini key not found",
         "kel_iniparser:net_way.ini key not found"},
        {PTZ_INI, "/dvs/ptz.ini", "kel_iniparser: ptz.ini key not found",
         "kel_iniparser:ptz.ini key not found"},
        {RECORD_CONF, "/dvs/record.conf", "kel_iniparser: record.conf key s:no not found",
         "kel_iniparser:record.conf key not found"},
        {USER_LIST_INI, "/dvs/user_list.ini", "kel_iniparser: user_list.ini key not found",
         "kel_iniparser:user_list.ini key not found"},
    };
    for (const auto& f : files) {
        std::string set_out, get_out;
        set(f.index, "S:No", "x", &set_out);
        // The file of this row is not loaded yet, so the lookup has to fall back to the default
        // even after a set was tried.
        EXPECT_EQ(get(f.index, "S:No"), "<default>");
        ASSERT_EQ(load(f.path, "[s]\nk = v\n"), 0);
        EXPECT_EQ(set(f.index, "S:No", "x", &set_out), -1);
        EXPECT_EQ(set_out, std::string(f.set_missing) + "\n") << f.path;
        get_out = CaptureOutput([&] { iniparser_getstr(f.index, "S:No"); });
        EXPECT_EQ(get_out, std::string(f.get_missing) + "\n") << f.path;
    }
    // The second half needs the same indexes without a loaded file, so everything loaded above is
    // released.
    for (int i = 1; i <= 9; i++) iniparser_freedict(i);
    // Holds the text printed by a set, a lookup, a section count and a section name, in that
    // order. The ptz.ini row expects one general message for the four of them.
    const struct {
        int index;
        const char *set, *get, *nsec, *secname;
    } unloaded[] = {
        {CONFIG_CHN_INI, "kel_iniparser: setstring error, config_chn.ini file not load",
         "kel_iniparser: getstring error, config_chn.ini file not load",
         "kel_iniparser: getnsec error, config_chn.ini file not load",
         "kel_iniparser: getsecname error, file not load"},
        {NET_WAY_INI, "kel_iniparser: setstring error, net_way.ini file not load",
         "kel_iniparser: getstring error, net_way.ini file not load",
         "kel_iniparser: getnsec error, net_way.ini file not load",
         "kel_iniparser: getsecname error, file not load"},
        {RECORD_CONF, "kel_iniparser: setstring error, record.conf file not load",
         "kel_iniparser: getstring error, record.conf file not load",
         "kel_iniparser: getnsec error, record.conf file not load",
         "kel_iniparser: getsecname error, file not load"},
        {PTZ_INI, "kel_iniparser: setstring error, file not load",
         "kel_iniparser: setstring error, file not load", "kel_iniparser: setstring error, file not load",
         "kel_iniparser: setstring error, file not load"},
    };
    for (const auto& u : unloaded) {
        std::string out;
        set(u.index, "s:k", "v", &out);
        EXPECT_EQ(out, std::string(u.set) + "\n");
        EXPECT_EQ(CaptureOutput([&] { iniparser_getstr(u.index, "s:k"); }), std::string(u.get) + "\n");
        EXPECT_EQ(CaptureOutput([&] { EXPECT_EQ(iniparser_getnsec(u.index), -1); }),
                  std::string(u.nsec) + "\n");
        // An unloaded file gives INI_ERROR_MARKER, which callers can tell from the empty name
        // given for a position past the last section.
        EXPECT_EQ(CaptureOutput([&] { EXPECT_EQ(iniparser_getsecname(u.index, 0), INI_ERROR_MARKER); }),
                  std::string(u.secname) + "\n");
    }
}

// Every key the programs read or write ships with the value the readers expect by default.
TEST_F(IniStore, ShippedFilesHoldEveryKeyWithItsDefault) {
    // Copies a shipped file from the source tree into the temporary root and loads the copy, so
    // the original stays untouched. A file that cannot be read yields empty text, and the key
    // checks below then fail.
    auto load_shipped = [&](const char* base) {
        std::ifstream shipped(std::string(DVS_SOURCE_DIR) + "/rootfs/dvs/" + base);
        std::stringstream text;
        text << shipped.rdbuf();
        return load(std::string("/dvs/") + base, text.str());
    };
    ASSERT_EQ(load_shipped("config_chn.ini"), 0);
    ASSERT_EQ(load_shipped("net_way.ini"), 0);
    // Values are compared as stored text, so a changed default in the shipped file needs the same
    // change here.
    const std::pair<const char*, const char*> chn[] = {{"language:osd_language", "0"},
                                                       {"language:def_language", "0"},
                                                       {"comm_attr:source", "2"},
                                                       {"comm_attr:firstconf", "0"},
                                                       {"tv:country", "39"},
                                                       {"tv:area", "0"},
                                                       {"tv:opra", "0"},
                                                       {"tv:tnum", "0"},
                                                       {"module:video_brightness", "50"},
                                                       {"module:video_contrast", "50"},
                                                       {"module:video_hue", "50"},
                                                       {"module:video_saturation", "50"}};
    for (const auto& [name, value] : chn) EXPECT_EQ(get(CONFIG_CHN_INI, name), value) << name;
    // Letter case counts in the values, as with "NuLL" and "No", because lookups ignore it only in
    // names.
    const std::pair<const char*, const char*> net[] = {{"netconfig:netway", "dhcp"},
                                                       {"netconfig:http_port", "80"},
                                                       {"netconfig:upnp", "0"},
                                                       {"netconfig:enable_upnp", "1"},
                                                       {"netconfig:rand_port", "1"},
                                                       {"netconfig:rtsp_port", "554"},
                                                       {"netconfig:wcp_port", "5002"},
                                                       {"netconfig:avdt_port", "5001"},
                                                       {"netconfig:wcp_port1", "0"},
                                                       {"netconfig:avdt_port1", "0"},
                                                       {"netconfig:def_avport", "60"},
                                                       {"netconfig:dvs_used", "1"},
                                                       {"netconfig:purview", "1"},
                                                       {"proxy_cms:ishelped", "No"},
                                                       {"proxy_cms:isneedhelp", "No"},
                                                       {"proxy_cms:usrphone", "NuLL"},
                                                       {"proxy_cms:route_usrname", "NuLL"},
                                                       {"proxy_cms:route_usrpassword", "NuLL"},
                                                       {"proxy_cms:unknowaccpsw", "0"},
                                                       {"time:timezone_id", "14"},
                                                       {"time:time_zone", "GMT+00:00"}};
    for (const auto& [name, value] : net) EXPECT_EQ(get(NET_WAY_INI, name), value) << name;
    // Remote servers point at the test side of the board's LAN, so nothing leaves the machine.
    for (const char* name : {"netconfig:server1_ip", "netconfig:server2_ip", "netconfig:cmsserver1_ip",
                             "netconfig:cmsserver2_ip", "netconfig:topcmsserver1_ip",
                             "netconfig:topcmsserver2_ip", "proxy_cms:defp2pip", "time:ntpserver"})
        EXPECT_EQ(get(NET_WAY_INI, name), "10.77.0.1") << name;
    // These keys only have to exist. Their value may be empty, since get gives "<default>" only
    // when the key is missing.
    for (const char* name :
         {"wifi:wifi_type", "wifi:essid", "wifi:enctype", "wifi:auth", "wifi:networktype", "wifi:wifipwd",
          "dhcp:hostname", "pppoe:pppoe_user", "pppoe:pppoe_pw", "static_ip:address", "static_ip:subnetmask",
          "static_ip:gateway", "static_ip:dns1", "proxy_cms:proxy_sn", "common:devicename"})
        EXPECT_NE(get(NET_WAY_INI, name), "<default>") << name;
}

// The shipped files, saved by the store, read back key for key by Python's own INI reader.
TEST_F(IniStore, ShippedFilesSurviveASaveAndAnIndependentReader) {
    const std::pair<int, const char*> files[] = {
        {CONFIG_CHN_INI, "config_chn.ini"}, {NET_WAY_INI, "net_way.ini"}, {USER_LIST_INI, "user_list.ini"}};
    // Each file is loaded, saved by the store and then read by Python, so the comparison covers
    // the store's own output and not the shipped text.
    for (const auto& [index, base] : files) {
        std::ifstream shipped(std::string(DVS_SOURCE_DIR) + "/rootfs/dvs/" + base);
        std::stringstream text;
        text << shipped.rdbuf();
        std::string out;
        ASSERT_EQ(load(std::string("/dvs/") + base, text.str(), &out), 0) << base;
        EXPECT_EQ(out, "") << base;  // every line loads, nothing overflows
        CaptureOutput([&] { ASSERT_EQ(iniparser_dump_ini(index), 0); });

        // Prints one line per key, as section:key, a tab and the value. Interpolation is off so
        // that a percent sign in a value stays plain text. The path is passed as an argument and
        // takes no part in the script text.
        std::string cmd =
            "python3 -c \"import configparser,sys\n"
            "c=configparser.ConfigParser(interpolation=None)\n"
            "c.read(sys.argv[1])\n"
            "[print(s+':'+k+'\\t'+v) for s in c.sections() for k,v in c[s].items()]\" " +
            root.path(std::string("/dvs/") + base);
        FILE* p = popen(cmd.c_str(), "r");
        // A pipe can open even when python3 cannot be started; that case shows up in the status
        // pclose returns.
        ASSERT_NE(p, nullptr);
        char line[512];
        int keys = 0;
        while (fgets(line, sizeof line, p)) {
            std::string l(line);
            // Removes the line feed that print added, which would otherwise count as part of the
            // value.
            l.pop_back();
            size_t tab = l.find('\t');
            // Python lowers the case of keys, which the lookup ignores anyway. It keeps quotes as
            // part of a value while the store removes them, so a shipped value that needs quoting
            // would fail here.
            EXPECT_EQ(get(index, l.substr(0, tab).c_str()), l.substr(tab + 1)) << base << " " << l;
            keys++;
        }
        EXPECT_EQ(pclose(p), 0);
        // Guards against a run in which Python finds nothing and the loop above compares nothing.
        EXPECT_GE(keys, 2) << base;
    }
}
