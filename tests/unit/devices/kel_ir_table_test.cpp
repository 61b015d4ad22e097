// Infrared key tables: the table file's bytes as each operation leaves them, the form exchanged with
// clients (its exact bytes, its limits and every malformed upload), and what the blaster sends.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "devices/kel_ir_table.h"
#include "fake_irdev.h"
#include "system/kel_le_codec.h"
#include "test_support.h"

namespace {

using Bytes = std::string;

// A key record: word 0 the key number, then the runs.
Bytes KeyRecord(uint32_t key, const std::vector<uint32_t>& runs = {340, 170, 22, 22, 22, 65, 22}) {
    // A record is 512 zero bytes, that is 128 little-endian words. Run j goes into word j + 1, so
    // the default runs put 340 at byte 4 and the last 22 at byte 28, and the words behind them
    // stay 0. At most 127 runs fit; nothing here checks that, so a longer list would write past
    // the string.
    Bytes r(512, '\0');
    auto* p = reinterpret_cast<uint8_t*>(r.data());
    put_le32(p, key);
    for (size_t j = 0; j < runs.size(); j++) put_le32(p + 4 * (j + 1), runs[j]);
    return r;
}

// The map key chooses the slot, whatever key number the record itself carries in word 0. A slot
// left out of the map is written as zeros.
struct Table {
    std::string name;
    std::map<int, Bytes> slots = {};
};

// The table file as its layout describes it: a 512-byte header with the count, then per table a
// 512-byte name record and 42 slots of 512 bytes.
Bytes TableFile(const std::vector<Table>& tables) {
    // One table takes 512 + 42 * 512 = 22,016 bytes, so table i, counted from 0, starts at 512 +
    // 22,016 * i. Tests that patch a table in place rely on this offset.
    Bytes f(512, '\0');
    put_le32(reinterpret_cast<uint8_t*>(f.data()), uint32_t(tables.size()));
    for (const Table& t : tables) {
        Bytes name(512, '\0');
        // Overwrites only the first bytes, so the rest of the record stays NUL. A name of more
        // than 512 bytes would lengthen the record and shift everything behind it.
        name.replace(0, t.name.size(), t.name);
        f += name;
        // Slots are written in number order however the test listed them; map keys outside 1..42
        // are left out.
        for (int k = 1; k <= 42; k++) f += t.slots.count(k) ? t.slots.at(k) : Bytes(512, '\0');
    }
    return f;
}

// Unlike the slots of Table, the records are a plain list, so a test can upload them out of order,
// twice for one key, or with a key number that has no slot.
struct FormTable {
    std::string name;
    std::vector<Bytes> records = {};
};

// The form: marker, table count, then per table name length, name, key count and records.
Bytes Form(const std::vector<FormTable>& tables) {
    // Table count, name length and key count are one byte each, so 255 is the most a test can
    // express; 256 would be written as 0.
    Bytes f = {'\x0A', char(tables.size())};
    for (const FormTable& t : tables) {
        f += char(t.name.size());
        f += t.name;
        f += char(t.records.size());
        for (const Bytes& r : t.records) f += r;
    }
    return f;
}

// The pointer borrows the string's memory: the string must outlive the call it is passed to and
// stay unchanged meanwhile.
const uint8_t* U8(const Bytes& b) {
    return reinterpret_cast<const uint8_t*>(b.data());
}

// The test framework builds a new fixture, and with it a new root_, for each test. File and
// SetFile go through that root, so the table file is looked at and changed there.
class IrTable : public testing::Test {
  protected:
    Bytes File() { return root_.read(kIrTableFile); }
    void SetFile(const Bytes& content) { root_.write(kIrTableFile, content); }
    // The files of /dvs: an upload leaves no temporary behind.
    std::vector<std::string> DvsFiles() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root_.path("/dvs")))
            names.push_back(e.path().filename());
        // Directory iteration has no defined order; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempBoardRoot root_;
};

// Three outcomes are covered. A name already present leaves the file as it is. Otherwise the first
// table with the same text after '-' takes the new name and loses its keys, as other-X10 does
// while more-X10 stays. With no such table, an empty one is appended.
TEST_F(IrTable, LearningStartAddsKeepsOrReplacesATable) {
    struct Step {
        const char* what;
        Bytes before;
        const char* name;
        Bytes after;
        const char* printed;
    };
    const Bytes key = KeyRecord(5);
    const Step steps[] = {
        {"a new board's empty file", "", "tv", TableFile({{"tv"}}), "table need initializition!\n"},
        {"a name present", TableFile({{"a-1", {{5, key}}}, {"tv", {{5, key}}}}), "tv",
         TableFile({{"a-1", {{5, key}}}, {"tv", {{5, key}}}}), "there is a match!\n"},
        {"the same suffix", TableFile({{"tv"}, {"other-X10", {{5, key}}}, {"more-X10"}}), "brand-X10",
         TableFile({{"tv"}, {"brand-X10"}, {"more-X10"}}),
         "there is no such file name, we need add one item\n"},
        {"a third name", TableFile({{"a-1"}, {"b-2", {{5, key}}}}), "c-3",
         TableFile({{"a-1"}, {"b-2", {{5, key}}}, {"c-3"}}),
         "there is no such file name, we need add one item\n"},
        {"header of count 0", TableFile({}), "tv", TableFile({{"tv"}}), ""},
        // Names without '-' match only by their full name.
        {"a dash-less name beside a dash-less one", TableFile({{"tv", {{5, key}}}}), "radio",
         TableFile({{"tv", {{5, key}}}, {"radio"}}), ""},
        {"a dashed name beside a dash-less one", TableFile({{"tv"}}), "a-tv", TableFile({{"tv"}, {"a-tv"}}),
         ""},
        {"a dash-less name beside an empty suffix", TableFile({{"x-"}}), "y", TableFile({{"x-"}, {"y"}}), ""},
        {"an empty suffix", TableFile({{"x-", {{5, key}}}}), "y-", TableFile({{"y-"}}), ""},
    };
    // Each step writes its own starting file, so no step depends on the result of the one before.
    for (const Step& s : steps) {
        SetFile(s.before);
        // The file held open from before: the change goes into a new file renamed over it, never
        // into the old one, where a crash halfway would leave a table half renamed or emptied.
        int held = open(root_.path(kIrTableFile).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        std::string out = CaptureOutput([&] { EXPECT_EQ(table_operate(s.name), 0) << s.what; });
        EXPECT_TRUE(File() == s.after) << s.what;
        // An empty expected text is found at position 0, so steps with "" put no condition on the
        // output.
        EXPECT_NE(out.find(s.printed), std::string::npos) << s.what << out;
        // One byte more than the old content is asked for, so growth of the old file would show as
        // well as a changed byte. A failed read returns -1 and is taken as length 0.
        Bytes kept(s.before.size() + 1, '\0');
        kept.resize(size_t(std::max<ssize_t>(0, pread(held, kept.data(), kept.size(), 0))));
        close(held);
        EXPECT_TRUE(kept == s.before) << s.what;
        EXPECT_EQ(DvsFiles(), std::vector<std::string>{"ir_stream"}) << s.what;
    }
    // The third name record lies at 512 + 2 * 22,016 = 44,544, which pins the builder's layout to
    // a number worked out by hand.
    EXPECT_EQ(TableFile({{"a-1"}, {"b-2"}, {"c-3"}}).find("c-3"), 44544u);

    // Without a table file the call fails and must not create one; an empty file, as in the first
    // step, is a valid start.
    std::filesystem::remove(root_.path(kIrTableFile));
    std::string out = CaptureOutput([] { EXPECT_EQ(table_operate("tv"), -1); });
    EXPECT_EQ(out, "open file failed!!\n");
    EXPECT_FALSE(std::filesystem::exists(root_.path(kIrTableFile)));
}

// A learning start never makes the file more than a form carries back to the client: 255 tables, or
// 102,400 bytes of form. The refused start leaves the file as it was; renaming a table still works.
TEST_F(IrTable, LearningStartStopsWhereTheFormEnds) {
    std::vector<Table> tables;
    // These 255 empty tables make a form of only 2 + 910 + 2 * 255 = 1,422 bytes, so the refusal
    // below comes from the table count and not from the size.
    for (int i = 0; i < 255; i++) tables.push_back({"t" + std::to_string(i)});
    SetFile(TableFile(tables));
    const Bytes full = File();
    std::string out = CaptureOutput([] { EXPECT_EQ(table_operate("one-more"), -1); });
    EXPECT_NE(out.find("more than a form carries"), std::string::npos) << out;
    EXPECT_TRUE(File() == full);
    EXPECT_EQ(DvsFiles(), std::vector<std::string>{"ir_stream"});
    // A name already present adds no table, so it is accepted even at the limit.
    CaptureOutput([] { EXPECT_EQ(table_operate("t254"), 0); });
    EXPECT_TRUE(File() == full);

    // 199 keys and seven names make a form of 2 + 101,888 + 5 * 5 + 2 * 240 = 102,395 bytes: room for
    // a new name of 3 letters, not of 4; a table renamed for its suffix takes no more room.
    std::map<int, Bytes> all, some;
    for (int k = 1; k <= 42; k++) all[k] = KeyRecord(uint32_t(k));
    for (int k = 1; k <= 31; k++) some[k] = KeyRecord(uint32_t(k));
    tables = {{"a-1", all},           {"b-2", all},  {"c-3", all},
              {"d-4", all},           {"e-5", some}, {std::string(238, 'x')},
              {std::string(238, 'y')}};
    SetFile(TableFile(tables));
    std::vector<uint8_t> buf(102400);
    size_t len = 0;
    ASSERT_EQ(read_file_to_buffer(buf.data(), buf.size(), &len), 0);
    ASSERT_EQ(len, 102395u);
    const Bytes big = File();
    // A new empty table costs its name plus two bytes, for name length and key count: "four" would
    // need 102,395 + 6 = 102,401 bytes, one too many.
    CaptureOutput([] { EXPECT_EQ(table_operate("four"), -1); });
    EXPECT_TRUE(File() == big);
    // The suffix "2" matches b-2, so that table is renamed in place and its 42 keys are dropped.
    CaptureOutput([] { EXPECT_EQ(table_operate("new-2"), 0); });
    tables[1] = {"new-2"};
    EXPECT_TRUE(File() == TableFile(tables));
    // The rename freed 42 * 512 bytes of form. The full file is put back so that "abc" is tried at
    // the limit, where its 5 bytes give exactly 102,400.
    SetFile(big);
    CaptureOutput([] { EXPECT_EQ(table_operate("abc"), 0); });
    ASSERT_EQ(read_file_to_buffer(buf.data(), buf.size(), &len), 0);
    EXPECT_EQ(len, 102400u);
}

TEST_F(IrTable, TheExternalReceiversNameIsTheFirstTableAndNamesEndInTheirRecord) {
    // A name record without its NUL: the name is its 512 bytes.
    const std::string full(512, 'x');
    Bytes file = TableFile({{"stb-1", {{22, KeyRecord(22, {100})}}}, {"tv", {{22, KeyRecord(22, {200})}}}});
    // The second table's name record starts at 22,528. Filling all of it with 'x' replaces "tv",
    // which is why "tv" is unknown below; "x" is refused too, as a mere beginning of a name does
    // not match.
    file.replace(512 + 22016 * 1, 512, full);
    SetFile(file);
    FakeIrdev node;
    struct Case {
        const char* name;
        int rc;
        uint32_t first_run;  // of the record sent
    };
    const Case cases[] = {
        {kIrMobileTable, 0, 100}, {"stb-1", 0, 100}, {full.c_str(), 0, 200}, {"tv", 1, 0}, {"x", 1, 0}};
    for (const Case& c : cases) {
        size_t before = node.writes().size();
        CaptureOutput([&] { EXPECT_EQ(ir_send_stream(22, c.name), c.rc) << c.name; });
        // The comparison adds 1 for a key that is sent and 0 for a refused one, so an extra write
        // fails the test as much as a missing one.
        ASSERT_EQ(node.writes().size(), before + (c.rc == 0)) << c.name;
        if (c.rc == 0) {
            // Both tables hold key 22, so word 0 cannot tell them apart; the first run, at byte 4,
            // shows which table was used.
            EXPECT_EQ(get_le32(node.writes().back().data() + 4), c.first_run) << c.name;
        }
    }
}

TEST_F(IrTable, AKeyIsSentAsItsSlotsRecordOrNotAtAll) {
    const Bytes power = KeyRecord(22), digit = KeyRecord(27, {1, 2, 3});
    SetFile(TableFile({{"stb-1", {{22, power}, {27, digit}}}, {"tv"}}));
    FakeIrdev node;
    std::string out = CaptureOutput([] {
        EXPECT_EQ(ir_send_stream(22, "stb-1"), 0);
        EXPECT_EQ(ir_send_stream(27, "stb-1"), 0);
        EXPECT_EQ(ir_send_stream(3, "tv"), 0);  // an empty slot goes out as it is
    });
    EXPECT_NE(out.find("open the devies: irdev\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ir_send_streamdata success\n"), std::string::npos) << out;
    std::vector<FakeIrdev::Record> sent = node.writes();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].end()), power);
    EXPECT_EQ(Bytes(sent[1].begin(), sent[1].end()), digit);
    EXPECT_EQ(Bytes(sent[2].begin(), sent[2].end()), Bytes(512, '\0'));

    struct Case {
        const char* what;
        int key;
        const char* name;
    };
    // Slots run from 1 to 42, so 0 and 43 are the nearest numbers outside. The count of 3 checked
    // after the loop is that of the earlier sends.
    const Case refused[] = {{"key 0", 0, "stb-1"},
                            {"key 43", 43, "stb-1"},
                            {"key -1", -1, "stb-1"},
                            {"no such table", 22, "radio"}};
    for (const Case& c : refused)
        CaptureOutput([&] { EXPECT_EQ(ir_send_stream(c.key, c.name), 1) << c.what; });
    EXPECT_EQ(node.writes().size(), 3u);

    // Nothing was sent: the caller must not count the key as pressed.
    node.refuse_writes(true);
    out = CaptureOutput([] { EXPECT_EQ(ir_send_stream(22, "stb-1"), 1); });
    EXPECT_EQ(out.find("ir_send_streamdata success"), std::string::npos) << out;
    board_unregister_device("/dev/misc/irdev");
    out = CaptureOutput([] { EXPECT_EQ(ir_send_stream(22, "stb-1"), 1); });
    board_register_device("/dev/misc/irdev", &node);
    // Only the text from "Cannot" to the end is compared, so that the success line cannot follow
    // the failed open.
    EXPECT_EQ(out.substr(out.find("Cannot")), "Cannot open /dev/misc/irdev\n");
    std::filesystem::remove(root_.path(kIrTableFile));
    EXPECT_EQ(ir_send_stream(22, "stb-1"), 1);
}

TEST_F(IrTable, AChannelIsSentDigitByDigit) {
    std::map<int, Bytes> slots = {};
    // Digits 1 to 9 are keys 27 to 35 and digit 0 is key 36. Channel 105 therefore goes out as 27,
    // 36, 31. The list below has no further entries, so the negative channel and the null name
    // sent nothing.
    for (int k = 27; k <= 36; k++) slots[k] = KeyRecord(uint32_t(k));
    SetFile(TableFile({{"stb-1", slots}}));
    FakeIrdev node;
    CaptureOutput([] {
        EXPECT_EQ(Kel_Driver_IRSetChn(105, kIrMobileTable), 0);
        EXPECT_EQ(Kel_Driver_IRSetChn(-1, kIrMobileTable), -1);
        EXPECT_EQ(Kel_Driver_IRSetChn(5, nullptr), -1);
    });
    std::vector<uint32_t> keys;
    for (const auto& r : node.writes()) keys.push_back(get_le32(r.data()));
    EXPECT_EQ(keys, (std::vector<uint32_t>{27, 36, 31}));
}

TEST_F(IrTable, TheFormCarriesTheFilledSlotsInOrder) {
    const Bytes k22 = KeyRecord(22), k36 = KeyRecord(36, {7});
    SetFile(TableFile({{"tv", {{36, k36}, {22, k22}}}}));
    const Bytes expected = Bytes("\x0A\x01\x02tv\x02", 6) + k22 + k36;
    ASSERT_EQ(expected.size(), 1030u);
    // The fill byte 0xEE shows how far the call wrote: the byte right behind the form must still
    // hold it.
    std::vector<uint8_t> buf(4096, 0xEE);
    size_t len = 0;
    ASSERT_EQ(read_file_to_buffer(buf.data(), buf.size(), &len), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + long(len)), expected);
    EXPECT_EQ(buf[len], 0xEE);

    // The form must fit whole.
    std::fill(buf.begin(), buf.end(), 0xEE);
    std::string out = CaptureOutput([&] { EXPECT_EQ(read_file_to_buffer(buf.data(), 1029, &len), -1); });
    EXPECT_NE(out.find("IR tables do not fit"), std::string::npos) << out;
    // The form needs 6 + 2 * 512 = 1,030 bytes and was offered 1,029; index 1029 is the first byte
    // outside the offered size.
    EXPECT_EQ(buf[1029], 0xEE);
    EXPECT_EQ(read_file_to_buffer(buf.data(), 1030, &len), 0);

    // More tables than a form counts.
    Bytes many = TableFile({});
    put_le32(reinterpret_cast<uint8_t*>(many.data()), 256);
    SetFile(many);
    CaptureOutput([&] { EXPECT_EQ(read_file_to_buffer(buf.data(), buf.size(), &len), -1); });
    // A count the file does not hold.
    SetFile(TableFile({{"a-1"}}).substr(0, 20000));
    // A single table needs 22,528 bytes of file; cut to 20,000, the file ends within the slots its
    // header promises.
    CaptureOutput([&] { EXPECT_EQ(read_file_to_buffer(buf.data(), buf.size(), &len), -1); });
    std::filesystem::remove(root_.path(kIrTableFile));
    out = CaptureOutput([&] { EXPECT_EQ(read_file_to_buffer(buf.data(), buf.size(), &len), -1); });
    EXPECT_EQ(out, "opent table error!\n");
}

TEST_F(IrTable, TablesReadAndPutBackLeaveTheFileAsItWas) {
    std::map<int, Bytes> all;
    // The first run repeats the key number, so records that changed places would differ in their
    // runs too.
    for (int k = 1; k <= 42; k++) all[k] = KeyRecord(uint32_t(k), {uint32_t(k), 9});
    const Bytes file =
        TableFile({{"stb-1", {{22, KeyRecord(22)}, {36, KeyRecord(36)}}}, {"tv"}, {"full-set", all}});
    SetFile(file);
    std::vector<uint8_t> buf(102400);
    size_t len = 0;
    ASSERT_EQ(read_file_to_buffer(buf.data(), buf.size(), &len), 0);
    // The 44 filled slots and three names travel as 2 + 21 + 44 * 512 = 22,551 bytes. Empty slots
    // are not carried, so the upload has to write them back as zeros for the file to match.
    CaptureOutput([&] { EXPECT_EQ(update_ir_table(buf.data(), len), 0); });
    EXPECT_TRUE(File() == file);
    EXPECT_EQ(DvsFiles(), std::vector<std::string>{"ir_stream"});
}

TEST_F(IrTable, AnUploadReplacesEveryTable) {
    SetFile(TableFile({{"old-1", {{5, KeyRecord(5)}}}, {"old-2"}}));
    // Key 5 comes twice with different runs: the later record wins. Its position in the form does
    // not matter, since the key number decides the slot.
    const Bytes first5 = KeyRecord(5, {10}), second5 = KeyRecord(5, {20}), k22 = KeyRecord(22);
    // Records for slots outside 1..42 are skipped, whatever their runs.
    const Bytes form =
        Form({{"tv", {first5, KeyRecord(0, {0xFFFFFFFF}), k22, second5, KeyRecord(43)}}, {"a-b", {}}});
    std::string out = CaptureOutput([&] { EXPECT_EQ(update_ir_table(U8(form), form.size()), 0); });
    EXPECT_TRUE(File() == TableFile({{"tv", {{5, second5}, {22, k22}}}, {"a-b"}}));
    EXPECT_NE(out.find("what I got is what I want, great!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("write over!\nclose file descriptor!\n"), std::string::npos) << out;

    // Marker and a count of 0 form a complete upload: it removes all tables and leaves just the
    // header. The marker alone is refused in the next test.
    const Bytes none = Form({});
    CaptureOutput([&] { EXPECT_EQ(update_ir_table(U8(none), none.size()), 0); });
    EXPECT_TRUE(File() == TableFile({}));
}

TEST_F(IrTable, AMalformedUploadLeavesTheFileAsItWas) {
    const Bytes good = Form({{"tv", {KeyRecord(22)}}, {"a-b", {KeyRecord(5)}}});
    // The run cases each break one limit. 340, 16601 and 22 add up to 16,963, below the limit of
    // 17,000, so the single run is what is refused; 8500 and 8501 are each allowed but add up to
    // 17,001. With 0xFFFFFFFF a 32-bit sum would wrap: 340 plus it gives 339.
    auto with_runs = [](const std::vector<uint32_t>& runs) { return Form({{"tv", {KeyRecord(22, runs)}}}); };
    Bytes count_more = good, count_fewer = good, keys_more = good, long_name = good;
    count_more[1] = 3;
    count_fewer[1] = 1;
    // Index 5 is the first table's key count, behind marker, table count, name length and "tv".
    // The second record it promises would take 512 of the 517 bytes of table "a-b", so there are
    // enough bytes for it although the form is wrong.
    keys_more[2 + 1 + 2] = 2;
    long_name[2] = char(200);
    struct Case {
        const char* what;
        Bytes form;
    };
    const Case cases[] = {
        {"nothing", ""},
        {"marker only", "\x0A"},
        {"wrong marker", "\x0B" + good.substr(1)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"one byte long", good + '\0'},
        {"more tables counted than given", count_more},
        {"fewer tables counted than given", count_fewer},
        {"more keys counted than given", keys_more},
        {"a name past the end", long_name},
        {"a NUL inside a name", Form({{Bytes("t\0v", 3), {}}})},
        {"a run beyond the longest capture", with_runs({340, 16601, 22})},
        {"runs longer than a capture in all", with_runs({8500, 8501})},
        {"a word of all ones", with_runs({340, 0xFFFFFFFF})},
    };
    // The stored table differs from what the uploads carry, so even a partly applied form would
    // show.
    const Bytes file = TableFile({{"old-1", {{5, KeyRecord(5)}}}});
    SetFile(file);
    for (const Case& c : cases) {
        std::string out =
            CaptureOutput([&] { EXPECT_EQ(update_ir_table(U8(c.form), c.form.size()), -1) << c.what; });
        EXPECT_TRUE(File() == file) << c.what;
        // "great" belongs to the message an accepted upload prints, so a refused one must not
        // print it.
        EXPECT_EQ(out.find("great"), std::string::npos) << c.what;
    }
    EXPECT_EQ(DvsFiles(), std::vector<std::string>{"ir_stream"});
    // The bounds themselves are transmittable.
    const Bytes longest = with_runs({16600, 400});
    CaptureOutput([&] { EXPECT_EQ(update_ir_table(U8(longest), longest.size()), 0); });
}

TEST_F(IrTable, AFormIsPrintedAsFarAsItIsWellFormed) {
    const Bytes form = Form({{"tv", {KeyRecord(22), KeyRecord(36)}}});
    std::string out = CaptureOutput([&] { EXPECT_EQ(printf_buf(U8(form), form.size()), 0); });
    EXPECT_EQ(out,
              "loop: 1\nname from buffer: tv\nkey count: 2\nkey_value from buffer: 22\nkey_value from "
              "buffer: 36\n");
    // One byte short, only the loop line appears: the table's name and keys are not printed when
    // its last record is incomplete. With one byte in all there is not even a table count, so
    // nothing is printed.
    out = CaptureOutput([&] { EXPECT_EQ(printf_buf(U8(form), form.size() - 1), -1); });
    EXPECT_EQ(out, "loop: 1\n");
    out = CaptureOutput([&] { EXPECT_EQ(printf_buf(U8(form), 1), -1); });
    EXPECT_EQ(out, "");
}

}  // namespace
