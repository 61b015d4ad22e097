// The committed seed corpus of the fuzz targets, tests/fuzz/corpus/NAME: the seeds of each target's
// code (written there by `make fuzz-corpus`) and the reproducer of every finding. The unit tests run
// each target's entry point over its folder, so that a finding dropped there stays fixed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

struct FuzzCorpusTarget {
    const char* name;
    int (*one)(const uint8_t* data, size_t size);
    void (*board)();  // what the entry needs on a fresh board root before its first input, or nullptr
};

inline void PrintTo(const FuzzCorpusTarget& target, std::ostream* out) {
    *out << target.name;
}
// The test of a target is named as the target.
inline std::string FuzzCorpusTestName(const testing::TestParamInfo<FuzzCorpusTarget>& info) {
    return info.param.name;
}

inline std::filesystem::path FuzzCorpusFolder(const std::string& name) {
    return std::filesystem::path(DVS_SOURCE_DIR) / "tests/fuzz/corpus" / name;
}

// The files of `name`'s folder in name order, empty when there is no folder.
inline std::vector<std::filesystem::path> FuzzCorpusFiles(const std::string& name) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FuzzCorpusFolder(name), ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Runs `target`'s entry over each file of its folder, which must hold at least one; the caller
// gives the board root and captures the output.
inline void RunFuzzCorpus(const FuzzCorpusTarget& target) {
    std::vector<std::filesystem::path> files = FuzzCorpusFiles(target.name);
    ASSERT_FALSE(files.empty()) << "no corpus in " << FuzzCorpusFolder(target.name) << " (make fuzz-corpus)";
    if (target.board) target.board();
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(target.one(bytes.data(), bytes.size()), 0);
    }
}

// The build's target names (`listed`, blank-separated) are exactly those of the table.
inline void ExpectEveryFuzzTargetListed(const char* listed, const std::vector<FuzzCorpusTarget>& table) {
    std::set<std::string> build, tested;
    std::istringstream words(listed);
    for (std::string name; words >> name;) build.insert(name);
    for (const auto& target : table) tested.insert(target.name);
    EXPECT_EQ(tested, build);
}
