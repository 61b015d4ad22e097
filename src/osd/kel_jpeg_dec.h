// Menu pictures: decoding of a JPEG file into a layer's back buffer (720 x 576 pixels of 16-bit
// 1-5-5-5, low byte first) through libjpeg, and the size of a picture. Called by the drawing
// threads; the caller holds the layer's decode lock for the line buffer it lends. A missing, broken
// or unsuitable picture fails the call (logged) and never ends the program.
#pragma once

#include <cstdint>

// ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3), with bit 15 set when alpha_flag is not 0.
uint16_t rgb888_to_rgb1555(uint8_t r, uint8_t g, uint8_t b, int alpha_flag);

// Decodes the picture at board path `path` with its top-left corner at (x, y) of `back_buffer`,
// every pixel with `alpha_flag`; reports the picture's own size. Only pixels inside the 720 x 576
// buffer are written. `line_buffer` holds one decoded line (2160 bytes). Pictures of other than
// three colour components, or wider than 720 pixels, are refused. 0 or -1.
int kel_jpeg_dec(const char* path, int x, int y, int* width, int* height, uint8_t* line_buffer,
                 uint8_t* back_buffer, int alpha_flag);

// The output width and height of the picture at board path `path`. 0 or -1.
int kel_get_jpeg_pic_info(const char* path, int* width, int* height);
