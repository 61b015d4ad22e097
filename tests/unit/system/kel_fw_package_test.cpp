// The firmware package reader: which archives pass, which are refused and why, and that extraction
// writes only under its folder and nothing at all for a refused package.
#include "system/kel_fw_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "package_fuzz.h"
#include "test_support.h"

namespace {

// The reader wants these three keys in this order: the cases below with minor before middle, or
// with no minor, are refused.
const std::string kVersion = "major=1\nmiddle=5\nminor=0\n";

// The member carries no data, so its name alone marks the package.
ZipMember Marker() {
    return {Kel_FwPackage_MarkerMember(), ""};
}
ZipMember Version(const std::string& text = kVersion) {
    return {"dvs/5937version.txt", text};
}

class Package : public testing::Test {
  protected:
    std::string Write(const std::vector<uint8_t>& bytes) {
        std::string path = root_.path("/update.zip");
        // Building the string from a range keeps zero bytes, which archives contain. Each call
        // overwrites the same file, so check one package before writing the next.
        root_.write("/update.zip", std::string(bytes.begin(), bytes.end()));
        return path;
    }
    TempBoardRoot root_;
};

TEST_F(Package, TheMarkerIsTwentySevenLettersDigitsAndOneUnderscore) {
    std::string marker = Kel_FwPackage_MarkerMember().substr(4);
    EXPECT_EQ(Kel_FwPackage_MarkerMember().substr(0, 4), "dvs/");
    EXPECT_EQ(marker.size(), 27u);
    EXPECT_EQ(std::count(marker.begin(), marker.end(), '_'), 1);
    // isalnum is undefined for negative values, hence the cast from a possibly signed char.
    for (char c : marker) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '_') << marker;
}

TEST_F(Package, OnlyWholeSafePackagesOfThisFamilyPass) {
    // Also shows that a folder entry is accepted, even after a file inside that folder.
    std::vector<uint8_t> good =
        ZipArchive({Marker(), Version(), {"dvs/bin/app", "binary"}, {"dvs/bin/", ""}});
    std::vector<uint8_t> damaged = good;
    damaged[good.size() / 3] ^= 0x01;  // inside the members' data or headers
    const struct {
        std::vector<uint8_t> bytes;
        const char* why;  // empty: passes
    } cases[] = {
        {good, ""},
        {ZipArchive({Version()}), "no marker member"},
        {ZipArchive({Marker()}), "no readable version file"},
        {ZipArchive({Marker(), Version("major=1\nminor=0\nmiddle=5\n")}), "no readable version file"},
        {ZipArchive({Marker(), Version("major=1\nmiddle=5\n")}), "no readable version file"},
        {ZipArchive({Marker(), Version(), {"/etc/passwd", "x"}}),
         "member name leaves the folder: /etc/passwd"},
        {ZipArchive({Marker(), Version(), {"dvs/../../x", "x"}}),
         "member name leaves the folder: dvs/../../x"},
        {ZipArchive({Marker(), Version(), {"..", "x"}}), "member name leaves the folder: .."},
        {ZipArchive({Marker(), Version(), {"dvs\\..\\x", "x"}}), "member name leaves the folder: dvs\\..\\x"},
        {ZipArchive({Marker(), Version(), {"dvs/a\nb", "x"}}), "member name leaves the folder: dvs/a\nb"},
        {ZipArchive({Marker(), Version(), {"dvs/link", "/etc", 0120777}}), "link member: dvs/link"},
        {std::vector<uint8_t>(good.begin(), good.end() - 10), "not a zip archive"},
        {damaged, ""},  // refused for whatever the flipped bit broke
        {{}, "not a zip archive"},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto& c = cases[i];
        std::string why;
        FwPackageVersion version{};
        int rc = Kel_FwPackage_Check(Write(c.bytes), &why, &version);
        // The index decides which row passes, not the empty text, since the damaged archive has an
        // empty text too. Keep the good package first.
        if (i == 0) {
            EXPECT_EQ(rc, 0) << why;
            // (1 * 100 + 5) * 100 + 0 = 10500, so each part must have landed in its own field.
            EXPECT_EQ((version.major * 100 + version.middle) * 100 + version.minor, 10500);
        } else {
            EXPECT_EQ(rc, -1) << i;
            // The reason only has to begin with the expected text, so an empty text accepts any
            // reason.
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << i << ": " << why;
        }
    }
}

TEST(PackageFuzz, ComesThroughCutAndDamagedArchives) {
    // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 rng(20261217);
    for (const auto& seed : PackageFuzzSeeds()) {
        // Tries at most 40 lengths per seed: 400 bytes give steps of 11 and 37 cuts. The + 1 keeps
        // the step above zero for seeds shorter than 40 bytes.
        for (size_t n = 0; n <= seed.size(); n += seed.size() / 40 + 1) PackageFuzzOne(seed.data(), n);
        for (int i = 0; i < 100; i++) {
            std::vector<uint8_t> damaged = seed;
            // Overwrites one to three bytes at random places. The modulo needs a seed that is not
            // empty.
            for (int k = 1 + int(rng() % 3); k > 0; k--) damaged[rng() % damaged.size()] = uint8_t(rng());
            PackageFuzzOne(damaged.data(), damaged.size());
        }
    }
}

}  // namespace
