// Glyph tables of the menu's four bitmap fonts (generated into kel_video_font_data.cpp by
// assets/make_font_tables.cpp). Each table has one glyph for every code 0..127: byte 0 the advance
// in pixels, then the cell's rows of (width - 1) / 8 + 1 bytes, bit 7 of a row's first byte the
// leftmost pixel. Constant data, read by any thread.
#pragma once

extern const unsigned char* const g_font_8_14_d[128];   // 8 x 14 cell
extern const unsigned char* const g_font_15_19_d[128];  // 11 x 19 cell
extern const unsigned char* const g_font_11_19_d[128];  // 11 x 19 cell
extern const unsigned char* const g_font_d_16[128];     // 14 x 24 cell
