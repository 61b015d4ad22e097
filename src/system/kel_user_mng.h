// User list and login check: the accounts of /dvs/user_list.ini (one section each, keys user_name
// and password). Called from the network loop's thread. Passwords are never printed.
//
// The records are the protocol's own bytes: a login block (user name at byte 2, password at 35) and
// a user record (user name at 1, password at 34); each text is a 33-byte field.
#pragma once

#include <cstdint>
#include <string>

constexpr int kUserFieldSize = 33;
constexpr int kLoginNameAt = 2, kLoginPasswordAt = 35;
constexpr int kUserRecordNameAt = 1, kUserRecordPasswordAt = 34;

// The first account: the one clients read and change, and the owner's.
constexpr char kOwnerSection[] = "user_0";

// 0 when name and password match an account, -1 when no account has the name, -2 for a wrong password.
// On a match the account's section into *section when given.
int kel_um_checkuser(const uint8_t* login_block, std::string* section = nullptr);
// Whether an account other than "user_0" has the user name `name`.
bool kel_um_name_taken_by_other(const std::string& name);
// Copies the name and password of "user_0" into the user record; 0 or -1.
int kel_um_getuserlist(uint8_t* record);
// Sets the name and password of "user_0" from the user record and saves the file; 0 or -1.
// Nothing changes when either cannot be stored, the file cannot be saved, or the name is a new one
// that another account has (a login by that name would find whichever comes first in the file).
int kel_um_change_namepw(const uint8_t* record);
