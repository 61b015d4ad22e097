// The firmware package reader: a package is a zip archive that holds the marker member
// "dvs/" + DVS_FW_MARKER (the build's marker of this product family) and the version file
// "dvs/5937version.txt" ("major=", "middle=", "minor=" lines). dvsd checks an upload with it before
// staging it, and the board's start-up installs a staged package with it. No state; any thread.
//
// A package passes only when every member reads back whole with its checksum, no member is a link,
// and no member name could leave the folder it is extracted into (absolute, a ".." part, a backslash
// or a control character, empty).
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
// Checks the package, then writes each member under the folder `root` (a host path); the count of
// files written, or -1 with the reason in *why (nothing written when the check fails).
int Kel_FwPackage_Extract(const std::string& path, const std::string& root, std::string* why);
