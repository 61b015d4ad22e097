// Infrared key tables in /dvs/ir_stream, and their transmission through rcbeam.
//
// The file: a 512-byte header whose first word is the table count (the rest zero when written here,
// else left as found), then each table as a 512-byte name record (text, NUL, zero padding) and 42
// key slots of 512 bytes. All numbers little-endian.
#include "devices/kel_ir_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/board_dev.h"
#include "rcbeam/rcbeam_ioctl.h"
#include "system/kel_file_save.h"
#include "system/kel_le_codec.h"
#include "system/kel_sys.h"

// The table store belongs to driver control; its error sites say so.
// Logs under the device-control module it belongs to: outside readers match that path.
static const char KEL_MODULE[] = "src/app/kel_driver_ctrl";

IRLearnCmd IRLearnCmdInfo;

namespace {

constexpr const char* kIrNode = "/dev/misc/irdev";
constexpr size_t kRecord = IR_KEY_RECORD_SIZE;  // a name record or a key slot
constexpr off_t kHeaderSize = 512;
constexpr size_t kTableSize = kRecord * (1 + kIrKeySlots);  // 22016
// The form counts name bytes in a single byte.
constexpr size_t kMaxFormName = 255;

off_t table_offset(uint32_t i) {
    return kHeaderSize + off_t(kTableSize) * i;
}

bool valid_key(int key) {
    return key >= 1 && key <= kIrKeySlots;
}

// Owns a descriptor of the table file.
class TableFd {
  public:
    explicit TableFd(int flags) : fd_(open(board_path(kIrTableFile).c_str(), flags | O_CLOEXEC)) {}
    ~TableFd() {
        if (fd_ >= 0) close(fd_);
    }
    TableFd(const TableFd&) = delete;
    TableFd& operator=(const TableFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

bool read_at(int fd, off_t at, void* buf, size_t n) {
    for (size_t done = 0; done < n;) {
        ssize_t r = pread(fd, static_cast<uint8_t*>(buf) + done, n - done, at + off_t(done));
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

bool write_at(int fd, off_t at, const void* buf, size_t n) {
    for (size_t done = 0; done < n;) {
        ssize_t r = pwrite(fd, static_cast<const uint8_t*>(buf) + done, n - done, at + off_t(done));
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

// A stored name ends at its NUL or at the end of its record, whichever comes first.
std::string_view record_name(const uint8_t* record) {
    const char* text = reinterpret_cast<const char*>(record);
    return {text, strnlen(text, kRecord)};
}

// The text after the first '-'; none for a name without one, which matches only by its full name.
bool name_suffix(std::string_view name, std::string_view* suffix) {
    size_t dash = name.find('-');
    if (dash == std::string_view::npos) return false;
    *suffix = name.substr(dash + 1);
    return true;
}

uint32_t file_count(int fd) {
    uint8_t word[4];
    return read_at(fd, 0, word, sizeof word) ? get_le32(word) : 0;
}

// A table that learning adds: the file as it was, where the table goes and the count that takes it in.
struct Addition {
    std::string_view name;
    const std::string* old;
    off_t at;
    uint32_t count;
};

// Writes the file of an addition into `out`: the old bytes with the new count, the name record and
// 42 empty slots at the table's place (a short file padded with zeros up to it), then whatever
// followed that place.
bool write_addition(FILE* out, void* context) {
    const Addition& a = *static_cast<const Addition*>(context);
    const size_t at = size_t(a.at);
    std::string head = a.old->substr(0, at);
    head.resize(at + kRecord, '\0');
    put_le32(reinterpret_cast<uint8_t*>(head.data()), a.count);
    memcpy(head.data() + at, a.name.data(), a.name.size());
    if (fwrite(head.data(), head.size(), 1, out) != 1 || fflush(out) != 0 || table_init(fileno(out)) != 0)
        return false;
    const size_t end = at + kTableSize;
    return a.old->size() <= end ||
           write_at(fileno(out), off_t(end), a.old->data() + end, a.old->size() - end);
}

// Whether the file `old` with the addition `a` stays within what a form carries. The name records
// of its `old_count` tables are known to be there; slots past the end of a short file are empty.
bool addition_fits(const std::string& old, uint32_t old_count, const Addition& a) {
    if (a.count > kIrFormTablesMax) return false;
    const auto* file = reinterpret_cast<const uint8_t*>(old.data());
    size_t length = 2 + 2 + a.name.size();  // the marker and count, and the new table with no keys
    for (uint32_t i = 0; i < old_count; i++) {
        const size_t at = size_t(table_offset(i));
        if (off_t(at) == a.at) continue;
        length += 2 + record_name(file + at).size();
        for (size_t slot = at + kRecord; slot < at + kTableSize && slot + 4 <= old.size(); slot += kRecord)
            length += get_le32(file + slot) != 0 ? kRecord : 0;
    }
    return length <= kIrFormMax;
}

// The whole table file; false when it cannot be read.
bool read_table_file(std::string* content) {
    TableFd file(O_RDONLY);
    const off_t size = fsize(kIrTableFile);
    if (file.get() < 0 || size < 0) return false;
    content->resize(size_t(size));
    return size == 0 || read_at(file.get(), 0, content->data(), content->size());
}

// One table of a form.
struct FormTable {
    std::string_view name;
    const uint8_t* records;  // `count` key records
    unsigned count;
};

// Walks the tables of a form of `len` bytes in order, calling `each` (which may stop the walk by
// returning false); false when the walk stopped or the form does not add up to exactly `len`.
template <typename Each>
bool walk_form(const uint8_t* form, size_t len, Each each) {
    if (len < 2 || form[0] != kIrFormMarker) return false;
    size_t at = 2;
    for (unsigned t = 0; t < form[1]; t++) {
        if (len - at < 1) return false;
        size_t n = form[at++];
        if (len - at < n + 1) return false;
        std::string_view name(reinterpret_cast<const char*>(form + at), n);
        // A NUL would end the stored name early.
        if (name.find('\0') != std::string_view::npos) return false;
        at += n;
        unsigned m = form[at++];
        if ((len - at) / kRecord < m) return false;
        if (!each(FormTable{name, form + at, m})) return false;
        at += kRecord * m;
    }
    return at == len;
}

// A form and its length, for the file writer.
struct Form {
    const uint8_t* data;
    size_t len;
};

bool write_tables(FILE* out, void* context) {
    const Form& form = *static_cast<const Form*>(context);
    printf("table is empty!\n");
    uint8_t header[kHeaderSize] = {};
    put_le32(header, form.data[1]);
    if (fwrite(header, sizeof header, 1, out) != 1) return false;
    std::vector<uint8_t> table(kTableSize);
    return walk_form(form.data, form.len, [&](const FormTable& t) {
        printf("name from buffer: %.*s\n", int(t.name.size()), t.name.data());
        printf("key_count: %u\n", t.count);
        std::fill(table.begin(), table.end(), 0);
        memcpy(table.data(), t.name.data(), t.name.size());
        for (unsigned r = 0; r < t.count; r++) {
            const uint8_t* record = t.records + kRecord * r;
            uint32_t key = get_le32(record);
            printf("key_value: %u\n", key);
            if (!valid_key(int(key))) continue;
            uint8_t* slot = table.data() + kRecord * key;
            memcpy(slot, record, kRecord);
            printf("have_written: %d\n", IR_KEY_RECORD_WORDS);
            printf("key_value(after written): %u\n", get_le32(slot));
        }
        return fwrite(table.data(), table.size(), 1, out) == 1;
    });
}

}  // namespace

void Kel_Driver_IRLearnArm(uint32_t key, const char* name) {
    {
        std::scoped_lock l(IRLearnCmdInfo.lock);
        IRLearnCmdInfo.key = key;
        snprintf(IRLearnCmdInfo.name, sizeof IRLearnCmdInfo.name, "%s", name);
    }
    IRLearnCmdInfo.armed.store(1, std::memory_order_release);
}

off_t fsize(const char* path) {
    struct stat st;
    return stat(board_path(path).c_str(), &st) == 0 ? st.st_size : -1;
}

int table_init(int fd) {
    static const uint8_t kEmpty[kRecord * kIrKeySlots] = {};
    for (size_t done = 0; done < sizeof kEmpty;) {
        ssize_t n = write(fd, kEmpty + done, sizeof kEmpty - done);
        if (n <= 0) {
            printf("write error!\n");
            return -1;
        }
        done += size_t(n);
    }
    return 0;
}

int table_position(const char* name, int fd) {
    const bool mobile = strcmp(name, kIrMobileTable) == 0;
    uint32_t count = file_count(fd);
    uint8_t record[kRecord];
    for (uint32_t i = 0; i < count && read_at(fd, table_offset(i), record, sizeof record); i++) {
        std::string_view stored = record_name(record);
        printf("position name: %.*s\n", int(stored.size()), stored.data());
        if (mobile)
            printf("find mobile table\n");
        else if (stored == name)
            printf("find it!\n");
        else
            continue;
        return lseek(fd, table_offset(i) + off_t(kRecord), SEEK_SET) < 0 ? -1 : 0;
    }
    printf("no such table!\n");
    return -1;
}

int table_operate(const char* name) {
    std::string_view wanted(name);
    if (wanted.size() >= kRecord) return -1;  // its record keeps a NUL
    std::string old;
    if (!read_table_file(&old)) {
        printf("open file failed!!\n");
        return -1;
    }
    // The file is saved whole, so that a crash while the table goes in leaves the old set or the new.
    Addition addition{wanted, &old, table_offset(0), 1};
    if (old.empty()) {
        printf("table need initializition!\n");
        return Kel_File_Save(kIrTableFile, 0644, write_addition, &addition) == 0 ? 0 : -1;
    }
    const uint32_t count = old.size() < 4 ? 0 : get_le32(reinterpret_cast<const uint8_t*>(old.data()));

    std::string_view wanted_suffix;
    const bool has_suffix = name_suffix(wanted, &wanted_suffix);
    int64_t same_suffix = -1;
    for (uint32_t i = 0; i < count; i++) {
        if (old.size() < size_t(table_offset(i)) + kRecord) {
            KEL_ERROR("IR table file ends before table %u of %u\n", i, count);
            return -1;
        }
        std::string_view stored = record_name(reinterpret_cast<const uint8_t*>(old.data()) + table_offset(i)),
                         stored_suffix;
        if (stored == wanted) {
            printf("there is a match!\n");
            return 0;
        }
        if (has_suffix && same_suffix < 0 && name_suffix(stored, &stored_suffix) &&
            stored_suffix == wanted_suffix)
            same_suffix = i;
    }
    printf("there is no such file name, we need add one item\n");
    addition = same_suffix >= 0 ? Addition{wanted, &old, table_offset(uint32_t(same_suffix)), count}
                                : Addition{wanted, &old, table_offset(count), count + 1};
    if (!addition_fits(old, count, addition)) {
        KEL_ERROR("IR table %s would make the tables more than a form carries\n", name);
        return -1;
    }
    return Kel_File_Save(kIrTableFile, 0644, write_addition, &addition) == 0 ? 0 : -1;
}

int Kel_Driver_SaveIRLearnStream(const uint8_t* stream) {
    uint32_t key;
    char name[kIrTableNameSize];
    {
        std::scoped_lock l(IRLearnCmdInfo.lock);
        key = IRLearnCmdInfo.key;
        memcpy(name, IRLearnCmdInfo.name, sizeof name);
    }
    name[sizeof name - 1] = '\0';
    TableFd file(O_RDWR);
    const int fd = file.get();
    if (fd < 0) {
        KEL_ERROR("Open ir_stream error\n");
        return -1;
    }
    if (table_position(name, fd) != 0) {
        KEL_ERROR("table position error\n");
        return -1;
    }
    if (!valid_key(int(key))) return -1;
    off_t slot1 = lseek(fd, 0, SEEK_CUR);
    uint8_t record[kRecord];
    put_le32(record, key);
    // The stream's runs are a key record from its word 1 on.
    memcpy(record + IR_KEY_RECORD_RUN(1), stream + IR_STREAM_RUN(1), kRecord - IR_KEY_RECORD_RUN(1));
    if (slot1 < 0 || !write_at(fd, slot1 + off_t(kRecord) * (key - 1), record, sizeof record)) {
        KEL_ERROR("Write ir_stream error\n");
        return -1;
    }
    return 0;
}

int ir_send_stream(int key, const char* name) {
    TableFd file(O_RDONLY);
    const int fd = file.get();
    if (fd < 0 || table_position(name, fd) != 0 || !valid_key(key)) return 1;
    off_t slot1 = lseek(fd, 0, SEEK_CUR);
    uint8_t record[kRecord];
    if (slot1 < 0 || !read_at(fd, slot1 + off_t(kRecord) * (key - 1), record, sizeof record)) return 1;
    int dev = board_open(kIrNode, O_RDWR);
    if (dev < 0) {
        printf("Cannot open /dev/misc/irdev\n");
        return 1;
    }
    printf("open the devies: irdev\n");
    ssize_t n = board_write(dev, record, sizeof record);
    board_close(dev);
    if (n < 0) {
        KEL_ERROR("The driver refused key %d of table %s\n", key, name);
        return 1;
    }
    printf("ir_send_streamdata success\n");
    return 0;
}

int Kel_Driver_IRSetChn(int channel, const char* name) {
    if (!name || channel < 0) return -1;
    char digits[16];
    snprintf(digits, sizeof digits, "%d", channel);
    for (const char* d = digits; *d; d++) {
        // The external receiver takes a digit at a time; its own pause ends the number.
        ir_send_stream(*d == '0' ? kIrKeyDigit0 : kIrKeyDigit1 + (*d - '1'), name);
        board_sleep(1);
    }
    return 0;
}

bool ir_record_transmittable(const uint8_t* record) {
    uint64_t total = 0;
    for (int j = 1; j <= IR_MAX_RUNS; j++) {
        uint32_t run = get_le32(record + IR_KEY_RECORD_RUN(j));
        if (run == 0) break;
        total += run;
        if (run > IR_MAX_RUN_UNITS || total > IR_MAX_TOTAL_UNITS) return false;
    }
    return true;
}

int read_file_to_buffer(uint8_t* buf, size_t capacity, size_t* len_out) {
    if (capacity < 2) return -1;
    buf[0] = kIrFormMarker;
    TableFd file(O_RDONLY);
    const int fd = file.get();
    if (fd < 0) {
        printf("opent table error!\n");
        return -1;
    }
    const uint32_t count = file_count(fd);
    if (count > kIrFormTablesMax) {
        KEL_ERROR("%u IR tables are more than a form carries\n", count);
        return -1;
    }
    buf[1] = uint8_t(count);
    size_t at = 2;
    std::vector<uint8_t> table(kTableSize);
    for (uint32_t i = 0; i < count; i++) {
        if (!read_at(fd, table_offset(i), table.data(), table.size())) {
            KEL_ERROR("IR table file ends before table %u of %u\n", i, count);
            return -1;
        }
        std::string_view name = record_name(table.data());
        unsigned keys = 0;
        for (int k = 1; k <= kIrKeySlots; k++) keys += get_le32(table.data() + kRecord * k) != 0;
        if (name.size() > kMaxFormName || capacity - at < 2 + name.size() + kRecord * keys) {
            KEL_ERROR("IR tables do not fit in a form of %zu bytes\n", capacity);
            return -1;
        }
        buf[at++] = uint8_t(name.size());
        memcpy(buf + at, name.data(), name.size());
        at += name.size();
        buf[at++] = uint8_t(keys);
        for (int k = 1; k <= kIrKeySlots; k++) {
            const uint8_t* slot = table.data() + kRecord * k;
            if (get_le32(slot) == 0) continue;
            memcpy(buf + at, slot, kRecord);
            at += kRecord;
        }
    }
    *len_out = at;
    return 0;
}

int printf_buf(const uint8_t* buf, size_t len) {
    if (len < 2 || buf[0] != kIrFormMarker) return -1;
    printf("loop: %d\n", buf[1]);
    bool whole = walk_form(buf, len, [](const FormTable& t) {
        printf("name from buffer: %.*s\n", int(t.name.size()), t.name.data());
        printf("key count: %u\n", t.count);
        for (unsigned r = 0; r < t.count; r++)
            printf("key_value from buffer: %u\n", get_le32(t.records + kRecord * r));
        return true;
    });
    return whole ? 0 : -1;
}

int update_ir_table(const uint8_t* form, size_t len) {
    if (len < 2 || form[0] != kIrFormMarker) {
        printf("what I got is not what I want, damn it!!!\n");
        return -1;
    }
    // Every record that would be stored must be one the driver transmits.
    bool sound = walk_form(form, len, [](const FormTable& t) {
        for (unsigned r = 0; r < t.count; r++) {
            const uint8_t* record = t.records + kRecord * r;
            if (valid_key(int(get_le32(record))) && !ir_record_transmittable(record)) return false;
        }
        return true;
    });
    if (!sound) {
        KEL_ERROR("IR table form of %zu bytes refused\n", len);
        return -1;
    }
    printf("what I got is what I want, great!\n");
    Form whole{form, len};
    if (Kel_File_Save(kIrTableFile, 0644, write_tables, &whole) != 0) {
        printf("open table error!\n");
        return -1;
    }
    printf("write over!\n");
    printf("close file descriptor!\n");
    return 0;
}
