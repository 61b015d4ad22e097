// JPEG decoding of the menu pictures.
#include "osd/kel_jpeg_dec.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>  // after stdio: it uses FILE and size_t

#include "board/board.h"
#include "osd/kel_dvs_osd.h"
#include "system/kel_debug.h"

static const char KEL_MODULE[] = "src/app/kel_jpeg_dec";

// The location block, the picture's name and what went wrong, as one block of the log.
#define JPEG_ERROR(path, ...)                         \
    do {                                              \
        flockfile(stdout);                            \
        KEL_LOCATION();                               \
        Kel_Printf(LOG_ERROR, "filename %s\n", path); \
        Kel_Printf(LOG_ERROR, __VA_ARGS__);           \
        funlockfile(stdout);                          \
    } while (0)

// libjpeg's own error handler ends the program; this one returns to the decode that failed.
// Warnings mean corrupt data too: the picture is refused rather than shown half grey.
struct JpegErrors {
    jpeg_error_mgr mgr;  // first: libjpeg passes a pointer to it
    jmp_buf back;
    char text[JMSG_LENGTH_MAX];
};

[[noreturn]] static void jpeg_fail(j_common_ptr cinfo) {
    JpegErrors* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    e->mgr.format_message(cinfo, e->text);
    longjmp(e->back, 1);
}

static void jpeg_message(j_common_ptr cinfo, int level) {
    if (level < 0) jpeg_fail(cinfo);
}

uint16_t rgb888_to_rgb1555(uint8_t r, uint8_t g, uint8_t b, int alpha_flag) {
    return uint16_t((alpha_flag ? 0x8000 : 0) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

// Opens the picture, reads its header, starts decompression and runs `body(cinfo)`, which returns 0
// or -1 (having logged why). A libjpeg failure, also inside body, makes it -1. Between setjmp and
// the end only plain data lives in these frames: a longjmp skips no destructor.
template <typename Body>
static int with_picture(const char* path, Body&& body) {
    FILE* f = fopen(board_path(path).c_str(), "rb");
    if (!f) {
        JPEG_ERROR(path, "JPEG open file %s\n", strerror(errno));
        return -1;
    }
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_fail;
    errors.mgr.emit_message = jpeg_message;
    jpeg_create_decompress(&cinfo);
    volatile int rc = -1;  // volatile: read after a longjmp
    if (setjmp(errors.back)) {
        JPEG_ERROR(path, "JPEG %s\n", errors.text);
    } else {
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        rc = body(cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    return rc;
}

int kel_jpeg_dec(const char* path, int x, int y, int* width, int* height, uint8_t* line_buffer,
                 uint8_t* back_buffer, int alpha_flag) {
    return with_picture(path, [&](jpeg_decompress_struct& cinfo) {
        if (cinfo.output_components != 3 || cinfo.output_width > JDIMENSION(kOsdWidth)) {
            JPEG_ERROR(path, "Not support pixel components\n");
            return -1;
        }
        *width = int(cinfo.output_width);
        *height = int(cinfo.output_height);
        // Only the columns and rows inside the screen are written.
        long long first = std::max(0LL, -(long long)x);
        long long last = std::min((long long)*width, (long long)kOsdWidth - x);
        while (cinfo.output_scanline < cinfo.output_height) {
            long long row = (long long)y + cinfo.output_scanline;
            JSAMPROW line = line_buffer;
            jpeg_read_scanlines(&cinfo, &line, 1);
            if (row < 0 || row >= kOsdHeight || first >= last) continue;
            uint8_t* out = back_buffer + (size_t(row) * kOsdWidth + size_t(x + first)) * 2;
            for (long long i = first; i < last; i++, out += 2) {
                const uint8_t* rgb = line_buffer + i * 3;
                uint16_t p = rgb888_to_rgb1555(rgb[0], rgb[1], rgb[2], alpha_flag);
                out[0] = uint8_t(p);
                out[1] = uint8_t(p >> 8);
            }
        }
        jpeg_finish_decompress(&cinfo);
        return 0;
    });
}

int kel_get_jpeg_pic_info(const char* path, int* width, int* height) {
    return with_picture(path, [&](jpeg_decompress_struct& cinfo) {
        *width = int(cinfo.output_width);
        *height = int(cinfo.output_height);
        return 0;
    });
}
