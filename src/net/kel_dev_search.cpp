// Device search on the LAN and the system information the menu shows.
#include "kel_net.h"

#include <cstdio>
#include <cstring>

SystemInfo gSystemInfo = {"192.168.1.100", "DVSSIM", "00:00:00:00:00:00", "0.0.0", "DHCP"};

// The "Device Search" thread is not built yet.
int Kel_Dvs_Intranet_Search() { return 0; }

// The check characters: letters of both cases and digits, without those that read alike (0 O o 1 I
// l). The registration servers make full IDs with the same table.
static const char kCheckCharacters[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz";
static constexpr int kCheckCount = sizeof kCheckCharacters - 1;
static_assert(kCheckCount == 56);

int findcharloca(const char* table, char ch) {
    const char* at = ch ? strchr(table, ch) : nullptr;
    return at ? int(at - table) : -1;
}

int GetSeriNutoTen(char* id) {
    auto pos = [&](int i) { return findcharloca(kCheckCharacters, id[i]); };
    // A character outside the table counts -1; the sums are taken into the table's range, so
    // such an ID still gets check characters of the table.
    auto wrap = [](long value) { return int((value % kCheckCount + kCheckCount) % kCheckCount); };
    long a = pos(0) + pos(1) + pos(2) + pos(3);
    long b = pos(4) + pos(5);
    int i[4];
    i[0] = wrap(a + b);
    i[1] = wrap(a * b);
    i[2] = wrap(i[0] + i[1]);
    i[3] = wrap(long(i[1]) * i[2]);
    for (int k = 0; k < 4; k++) id[6 + k] = kCheckCharacters[i[k]];
    printf("[SeriNum]Changed Number is:%s\n", id);
    return 0;
}
