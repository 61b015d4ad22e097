/*
 * Checks login, reading and changing of accounts that are kept in an INI file and loaded into a
 * dictionary. Each test starts from the same four sections, written under a temporary root and
 * loaded by SetUp. Logins and account changes travel as fixed-size binary records with the name
 * and password at set offsets. Reloading the file after freeing the dictionary stands for a
 * restart and shows whether a change reached the file.
 */
#include "system/kel_user_mng.h"

#include <vector>

#include "system/kel_iniparser.h"
#include "test_support.h"

namespace {
// user_2 repeats the name of user_0 and user_3 has no password, which gives the tests a duplicate
// and a missing value.
class UserList : public ::testing::Test {
  protected:
    TempBoardRoot root;
    void SetUp() override {
        root.write("/dvs/user_list.ini",
                   "[user_0]\nuser_name = admin\npassword = Secret1\n"
                   "[user_1]\nuser_name = guest\npassword = g\n"
                   "[user_2]\nuser_name = admin\npassword = other\n"
                   "[user_3]\nuser_name = nopw\n");
        CaptureOutput([] { ASSERT_EQ(iniparser_load("/dvs/user_list.ini"), 0); });
    }
    void TearDown() override { iniparser_freedict(USER_LIST_INI); }

    // The name fills bytes 2 to 34 and the password 35 to 67. A text of 33 characters or more
    // leaves its field without a terminator.
    static std::vector<uint8_t> login(const std::string& name, const std::string& password) {
        std::vector<uint8_t> block(112, 0);
        memcpy(block.data() + 2, name.data(), std::min<size_t>(name.size(), 33));
        memcpy(block.data() + 35, password.data(), std::min<size_t>(password.size(), 33));
        return block;
    }
    // Here the fields start one byte earlier, at 1 and 34, so this record cannot stand in for a
    // login block.
    static std::vector<uint8_t> account(const std::string& name, const std::string& password) {
        std::vector<uint8_t> record(133, 0);
        memcpy(record.data() + 1, name.data(), std::min<size_t>(name.size(), 33));
        memcpy(record.data() + 34, password.data(), std::min<size_t>(password.size(), 33));
        return record;
    }
    // Gives 0 for a match, -1 for an unknown name and -2 for a wrong or missing password.
    int check(const std::string& name, const std::string& password) {
        int rc = 0;
        CaptureOutput([&] { rc = kel_um_checkuser(login(name, password).data()); });
        return rc;
    }
};
}  // namespace

TEST_F(UserList, LoginChecks) {
    const struct {
        const char* name;
        const char* password;
        int expected;
    } cases[] = {
        {"admin", "Secret1", 0}, {"guest", "g", 0}, {"admin", "secret1", -2},  // case counts
        {"admin", "other", -2},  // the first account of that name decides
        {"nobody", "x", -1},     {"", "", -1},      {"nopw", "", -2},         {"Admin", "Secret1", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.name, c.password), c.expected) << c.name << "/" << c.password;
}

TEST_F(UserList, FieldsWithoutTerminatorAreReadWithinTheirSize) {
    std::vector<uint8_t> block(112, 'a');  // no NUL anywhere
    CaptureOutput([&] { EXPECT_EQ(kel_um_checkuser(block.data()), -1); });
}

TEST_F(UserList, GetCopiesUserZeroIntoTheRecord) {
    std::vector<uint8_t> record(133, 0xEE);
    ASSERT_EQ(kel_um_getuserlist(record.data()), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(record.data() + 1), "admin");
    EXPECT_STREQ(reinterpret_cast<char*>(record.data() + 34), "Secret1");
    EXPECT_EQ(record[0], 0xEE);  // bytes outside the two fields are the caller's
    EXPECT_EQ(record[67], 0xEE);
}

TEST_F(UserList, GetFailsWithoutAPassword) {
    root.write("/dvs/user_list.ini", "[user_0]\nuser_name = admin\n");
    iniparser_freedict(USER_LIST_INI);
    CaptureOutput([] { iniparser_load("/dvs/user_list.ini"); });
    std::vector<uint8_t> record(133, 0);
    std::string out = CaptureOutput([&] { EXPECT_EQ(kel_um_getuserlist(record.data()), -1); });
    EXPECT_NE(out.find(">File     : src/app/kel_user_mng\n>Function : kel_um_getuserlist\n"),
              std::string::npos);
    EXPECT_NE(out.find(">Error    : get user password error\n"), std::string::npos);
    // The name is already in the record when the password lookup fails, so a failed call can leave
    // the record half filled.
    EXPECT_STREQ(reinterpret_cast<char*>(record.data() + 1), "admin");
}

TEST_F(UserList, ChangeIsSavedAtOnceAndTheOldPasswordNoLongerWorks) {
    // The change applies to user_0. The password holds ; and #, which commonly start comments in
    // INI files, so the reload below also shows that the saved value comes back whole.
    std::string out =
        CaptureOutput([] { EXPECT_EQ(kel_um_change_namepw(account("boss", "N3w;pw#").data()), 0); });
    EXPECT_EQ(out.find("N3w"), std::string::npos);  // never printed
    EXPECT_EQ(check("admin", "other"), 0);          // user_2 is now the first "admin"
    EXPECT_EQ(check("boss", "Secret1"), -2);
    EXPECT_EQ(check("boss", "N3w;pw#"), 0);
    iniparser_freedict(USER_LIST_INI);
    CaptureOutput([] { ASSERT_EQ(iniparser_load("/dvs/user_list.ini"), 0); });
    EXPECT_EQ(check("boss", "N3w;pw#"), 0);
}

TEST_F(UserList, AnotherAccountsNameIsRefusedAndTheLoginFindsItsAccount) {
    std::string out =
        CaptureOutput([] { EXPECT_EQ(kel_um_change_namepw(account("guest", "stolen").data()), -1); });
    EXPECT_NE(out.find(">Error    : change user name error\n"), std::string::npos);
    EXPECT_EQ(check("admin", "Secret1"), 0);
    EXPECT_EQ(check("guest", "stolen"), -2);
    std::string section;
    // The section is an optional output that names the matching account, which the return code
    // alone does not tell.
    CaptureOutput([&] { EXPECT_EQ(kel_um_checkuser(login("guest", "g").data(), &section), 0); });
    EXPECT_EQ(section, "user_1");
    CaptureOutput([&] { EXPECT_EQ(kel_um_checkuser(login("admin", "Secret1").data(), &section), 0); });
    EXPECT_EQ(section, kOwnerSection);
}

TEST_F(UserList, ARefusedPasswordLeavesTheNameAsItWas) {
    std::string out =
        CaptureOutput([] { EXPECT_EQ(kel_um_change_namepw(account("boss", "a\nb").data()), -1); });
    EXPECT_NE(out.find(">Function : kel_um_change_namepw\n"), std::string::npos);
    EXPECT_NE(out.find(">Error    : change password name error\n"), std::string::npos);
    EXPECT_EQ(check("admin", "Secret1"), 0);
    // The result is -1 and not -2, because the new name must not remain stored once the password
    // is refused.
    EXPECT_EQ(check("boss", "Secret1"), -1);
}

TEST_F(UserList, AnEmptyPasswordCanBeSetAndSurvivesARestart) {
    // Keeping the name is allowed although user_2 is also called admin. An empty password is a
    // value of its own, unlike the missing one of user_3, which refuses even an empty login.
    CaptureOutput([] { EXPECT_EQ(kel_um_change_namepw(account("admin", "").data()), 0); });
    iniparser_freedict(USER_LIST_INI);
    CaptureOutput([] { ASSERT_EQ(iniparser_load("/dvs/user_list.ini"), 0); });
    EXPECT_EQ(check("admin", ""), 0);
}
