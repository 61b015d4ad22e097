// libFuzzer target: what reaches dvsd from outside on the infrared paths. Any input is a receiver
// record (its first 1537 bytes, zero-padded) for the key decoder and the learned-stream check; an
// input that begins with the form's marker is also an uploaded table form, stored on a scratch board
// root. Built with clang by `make fuzz`; the unit tests run the same entry point over seeds and their
// mutations.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/kel_ir_recv.h"
#include "devices/kel_ir_table.h"
#include "fuzz_board.h"
#include "ir_fuzz.h"
#include "ir_records.h"
#include "rcbeam/rcbeam_ioctl.h"

std::vector<std::vector<uint8_t>> IrFuzzSeeds() {
    std::vector<uint8_t> form = {kIrFormMarker, 1, 2, 't', 'v', 1};
    IrRecord key = IrLearned({340, 170, 22, 65, 22});
    form.insert(form.end(), key.begin() + IR_STREAM_KEY_RECORD,
                key.begin() + IR_STREAM_KEY_RECORD + IR_KEY_RECORD_SIZE);
    form[6] = 22;  // the record's key number
    return {IrKeyFrame(IrPeriods(0x10, 0xEF)), IrLearned(IrPlausibleRuns(60)), form};
}

int IrFuzzOne(const uint8_t* data, size_t size) {
    std::vector<uint8_t> record(data, data + std::min<size_t>(size, IR_STREAM_SIZE));
    record.resize(IR_STREAM_SIZE, 0);
    uint32_t key = 0;
    int rc = Kel_Driver_TranIRCode(record.data(), &key);
    if (rc != 0 && rc != -2 && rc != -3 && rc != -5) abort();
    if (rc == 0 && key > 0xFF) abort();
    rc = Kel_Driver_CheckIRLearnStream(record.data());
    if (rc < -1 || rc > IR_MAX_RUNS) abort();

    if (size > 0 && data[0] == kIrFormMarker) {
        printf_buf(data, size);
        if (update_ir_table(data, size) == 0) {
            // What was stored reads back as a form that stores the same file again.
            static std::vector<uint8_t> form(102400);
            size_t len = 0;
            if (read_file_to_buffer(form.data(), form.size(), &len) == 0 &&
                update_ir_table(form.data(), len) != 0)
                abort();
        }
    }
    return 0;
}

#ifdef DVS_FUZZ_MAIN
// The tables go to a board root of the target's own.
static char g_scratch_root[] = "/tmp/dvs-ir-fuzz-XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzScratchStart(g_scratch_root, "ir-seed", IrFuzzSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return IrFuzzOne(data, size);
}
#endif
