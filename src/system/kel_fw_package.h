// The firmware package reader: a package is a zip archive that holds the marker member
// "dvs/" + DVS_FW_MARKER (the build's marker of this product family) and the version file
// "dvs/5937version.txt" ("major=", "middle=", "minor=" lines). dvsd checks a package with it before
// staging it, whether a client uploaded it or the menu copied it from a USB disk, and both stage it
// here alike (the board's start-up installer has a reader of its own). No state; any thread.
//
// A package passes only when every member reads back whole with its checksum, no member is a link,
// no member name could leave the folder it is extracted into (absolute, a ".." part, a backslash
// or a control character, empty), and the marker and the version file are small (kFwSmallMember).
#pragma once

#include <string>

struct FwPackageVersion {
    int major, middle, minor;
};

// The marker member's name.
std::string Kel_FwPackage_MarkerMember();
// 0 when the file at `path` (a host path) is a valid package, its version in *version when given;
// -1 with the reason in *why.
int Kel_FwPackage_Check(const std::string& path, std::string* why, FwPackageVersion* version = nullptr);

// The most bytes the marker and the version file may hold: three short lines are all a version needs.
inline constexpr size_t kFwSmallMember = 4096;

// The version file's text: three lines, each of at most 63 characters, holding "major=", "middle="
// and "minor=" in this order, each followed by a decimal number of up to 4 digits. 0 with the
// numbers in *version when given, or -1.
int Kel_FwPackage_ParseVersion(const std::string& text, FwPackageVersion* version);

// An empty temporary file beside the host path `path` ("path.new-XXXXXX", mode 0600, which the next
// start removes when it is left): its descriptor, its name in *temp; -1 when it cannot be made.
int Kel_FwPackage_TempBeside(const std::string& path, std::string* temp);
// Stages a checked package in the staging folder `folder` (a host path, /update on the board):
// `package`, a complete and flushed temporary file in it, replaces update.zip, and then `size_text`
// replaces size.txt through a temporary file of its own, so the size file never announces a
// package that is not whole. 0, or -1 with the reason in *why (the package's temporary file is then
// removed).
int Kel_FwPackage_Stage(const std::string& folder, const std::string& package, const std::string& size_text,
                        std::string* why);
