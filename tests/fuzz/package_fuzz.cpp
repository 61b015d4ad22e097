// libFuzzer target: a file uploaded as a firmware package, checked by dvsd's package reader and
// installed by the board's start-up installer on a scratch board root. Built with clang by `make fuzz`; the
// unit tests run the same entry point over seeds and damaged copies of them.
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "board/board_install.h"
#include "package_fuzz.h"
#include "system/kel_fw_package.h"
#include "system/kel_le_codec.h"

namespace fs = std::filesystem;

std::vector<uint8_t> ZipArchive(const std::vector<ZipMember>& members) {
    std::vector<uint8_t> out, central;
    auto put16 = [](std::vector<uint8_t>& v, uint16_t x) {
        uint8_t b[2];
        put_le16(b, x);
        v.insert(v.end(), b, b + 2);
    };
    auto put32 = [](std::vector<uint8_t>& v, uint32_t x) {
        uint8_t b[4];
        put_le32(b, x);
        v.insert(v.end(), b, b + 4);
    };
    for (const auto& [name, data, mode] : members) {
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        uint32_t offset = uint32_t(out.size());
        put32(out, 0x04034b50);
        for (uint16_t v : {20, 0, 0, 0, 0x21}) put16(out, v);  // version, flags, stored, time, date
        for (uint32_t v : {crc, uint32_t(data.size()), uint32_t(data.size())}) put32(out, v);
        put16(out, uint16_t(name.size()));
        put16(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
        put32(central, 0x02014b50);
        for (int v : {3 << 8 | 20, 20, 0, 0, 0, 0x21}) put16(central, uint16_t(v));  // made on Unix
        for (uint32_t v : {crc, uint32_t(data.size()), uint32_t(data.size())}) put32(central, v);
        put16(central, uint16_t(name.size()));
        for (uint16_t v : {0, 0, 0, 0}) put16(central, v);  // extra, comment, disk, internal attributes
        put32(central, mode << 16);                         // external attributes: the Unix mode
        put32(central, offset);
        central.insert(central.end(), name.begin(), name.end());
    }
    uint32_t central_at = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(members.size()), uint16_t(members.size())})
        put16(out, v);
    put32(out, uint32_t(central.size()));
    put32(out, central_at);
    put16(out, 0);
    return out;
}

std::vector<std::vector<uint8_t>> PackageFuzzSeeds() {
    std::string version = "major=1\nmiddle=5\nminor=0\n";
    return {
        ZipArchive(
            {{Kel_FwPackage_MarkerMember(), ""}, {"dvs/5937version.txt", version}, {"dvs/a.bin", "abcdef"}}),
        ZipArchive({{Kel_FwPackage_MarkerMember(), ""}, {"dvs/5937version.txt", version}, {"dvs/../x", "x"}}),
        ZipArchive({{"dvs/5937version.txt", version}}),
    };
}

int PackageFuzzOne(const uint8_t* data, size_t size) {
    char dir[] = "/tmp/dvs-package-fuzz-XXXXXX";
    if (!mkdtemp(dir)) return 0;
    fs::path base(dir), root = base / "root", package = root / "update/update.zip";
    fs::create_directories(root / "update");
    fs::create_directories(root / "run");
    std::ofstream(package, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    std::ofstream(root / "update/size.txt") << "update=" << size << "\n";
    std::string why;
    Kel_FwPackage_Check(package.string(), &why);
    // The board's installer on a board root of its own.
    const char* was = getenv("DVS_ROOT");
    std::string saved = was ? was : "";
    setenv("DVS_ROOT", root.c_str(), 1);
    board_install_update();
    was ? setenv("DVS_ROOT", saved.c_str(), 1) : unsetenv("DVS_ROOT");
    // Installed or refused, the package and its staging are gone, and nothing lies beside the root.
    if (fs::exists(package) || fs::exists(root / "update/install.staging")) abort();
    for (const auto& entry : fs::directory_iterator(base))
        if (entry.path() != root) abort();
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().extension() == ".part") abort();
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}

#ifdef DVS_FUZZ_MAIN
#include "fuzz_board.h"

static char g_scratch_root[] = "/tmp/dvs-package-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzScratchStart(g_scratch_root, "package-seed", PackageFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return PackageFuzzOne(data, size);
}
#endif
