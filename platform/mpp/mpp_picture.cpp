// The capture's test pictures. Each source shows colour bars with a diagonal texture that scroll
// sideways a little with every picture, its name ("CV" or "CAM") and the board's clock, so a
// decoded frame or a screenshot tells which input it came from and when.
//
// The bars are rendered once per source and size as a strip of two periods; a picture is then a
// window into the strip (one copy per line) with the name and clock drawn on top, which keeps the
// cost per picture far below the encoder's.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "board/board.h"
#include "mpp/mpp_internal.h"

namespace {

struct Strip {
    uint32_t width, height, cwidth, cheight;  // of one picture; the strip is two periods wide
    std::vector<uint8_t> y, u, v;
};

struct Yuv {
    uint8_t y, u, v;
};

// 75 % colour bars, BT.601 studio range.
constexpr Yuv kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

// 5 x 7 glyphs, one byte a row, bit 4 the leftmost column.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
};
constexpr const char* kSourceNames[2] = {"CV", "CAM"};
constexpr size_t kCacheSize = 8;  // custom sizes come from clients: keep the cache bounded

std::shared_ptr<const Strip> render_strip(uint32_t w, uint32_t h) {
    auto s = std::make_shared<Strip>();
    s->width = w;
    s->height = h;
    s->cwidth = (w + 1) / 2;
    s->cheight = (h + 1) / 2;
    s->y.resize(size_t(2) * w * h);
    s->u.resize(size_t(2) * s->cwidth * s->cheight);
    s->v.resize(s->u.size());
    uint32_t period = std::max(8u, h / 18);  // of the diagonal texture
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < 2 * w; x++) {
            uint32_t px = x % w;
            int shade = ((px + y) / period) % 2 ? 12 : -12;
            s->y[size_t(y) * 2 * w + x] = uint8_t(std::clamp(int(kBars[px * 8 / w].y) + shade, 16, 235));
        }
    }
    for (uint32_t y = 0; y < s->cheight; y++) {
        for (uint32_t x = 0; x < 2 * s->cwidth; x++) {
            const Yuv& bar = kBars[std::min(7u, (x % s->cwidth) * 8 / s->cwidth)];
            s->u[size_t(y) * 2 * s->cwidth + x] = bar.u;
            s->v[size_t(y) * 2 * s->cwidth + x] = bar.v;
        }
    }
    return s;
}

std::shared_ptr<const Strip> strip_for(uint32_t w, uint32_t h) {
    static std::mutex lock;  // guards the cache
    static std::deque<std::shared_ptr<const Strip>> cache;
    std::scoped_lock l(lock);
    for (const auto& s : cache)
        if (s->width == w && s->height == h) return s;
    // Rendering takes a few milliseconds at full size, once per size.
    cache.push_back(render_strip(w, h));
    if (cache.size() > kCacheSize) cache.pop_front();
    return cache.back();
}

const Glyph* glyph_of(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;
}

struct Canvas {
    uint8_t* const* planes;
    const int* strides;
    uint32_t width, height;

    // Fills a rectangle in the colour, clipped to the picture.
    void fill(int x, int y, int w, int h, Yuv c) const {
        int x0 = std::max(x, 0), y0 = std::max(y, 0);
        int x1 = std::min(x + w, int(width)), y1 = std::min(y + h, int(height));
        for (int row = y0; row < y1; row++)
            memset(planes[0] + row * strides[0] + x0, c.y, size_t(std::max(0, x1 - x0)));
        for (int row = y0 / 2; row < (y1 + 1) / 2; row++) {
            int cx0 = x0 / 2, cn = std::max(0, (x1 + 1) / 2 - cx0);
            memset(planes[1] + row * strides[1] + cx0, c.u, size_t(cn));
            memset(planes[2] + row * strides[2] + cx0, c.v, size_t(cn));
        }
    }

    // Writes the text in white on a black box whose top left corner is (x, y).
    void text(int x, int y, const char* s, int scale) const {
        int len = int(strlen(s));
        fill(x, y, (len * 6 + 1) * scale, 9 * scale, kBars[7]);
        for (int i = 0; i < len; i++) {
            const Glyph* g = glyph_of(s[i]);
            if (!g) continue;
            for (int row = 0; row < 7; row++)
                for (int col = 0; col < 5; col++)
                    if (g->rows[row] & (0x10 >> col))
                        fill(x + (1 + i * 6 + col) * scale, y + (1 + row) * scale, scale, scale,
                             {235, 128, 128});
        }
    }
};

}  // namespace

void picture_draw(int source, uint32_t width, uint32_t height, uint64_t index, uint8_t* const planes[3],
                  const int strides[3]) {
    std::shared_ptr<const Strip> s = strip_for(width, height);
    uint32_t speed = std::max(1u, width / 180);  // pixels a picture: 4 at full width
    uint32_t offset = uint32_t(index * speed % width);
    for (uint32_t y = 0; y < height; y++)
        memcpy(planes[0] + size_t(y) * strides[0], &s->y[size_t(y) * 2 * width + offset], width);
    for (uint32_t y = 0; y < s->cheight; y++) {
        size_t from = size_t(y) * 2 * s->cwidth + offset / 2;
        memcpy(planes[1] + size_t(y) * strides[1], &s->u[from], s->cwidth);
        memcpy(planes[2] + size_t(y) * strides[2], &s->v[from], s->cwidth);
    }
    Canvas canvas{planes, strides, width, height};
    int margin = int(height / 16);
    canvas.text(margin, margin, kSourceNames[source & 1], std::max(1, int(height / 72)));
    struct tm now = board_localtime();
    char clock[16];
    snprintf(clock, sizeof clock, "%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
    int scale = std::max(1, int(height / 144));
    canvas.text(margin, int(height) - margin - 9 * scale, clock, scale);
}
