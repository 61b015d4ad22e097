// On-screen display, text part: the four bitmap fonts (one of them current), bitmap text drawn
// pixel by pixel straight into a layer's screen (never into its back buffer, so the next refresh
// of that place from the back buffer removes it), rectangle fills, and picture text: numbers and
// short strings composed of one small picture per character.
//
// Any thread may draw. The current font and the two text colours are global: a page sets them and
// draws at once, and a page thread drawing at the same moment as the menu thread may use the
// other's colours or font; each text is drawn with one consistent font. Text is cut at the edges
// of the screen.
#pragma once

// One registered font: a node of the font list.
struct VideoFont {
    char name[16];                       // cut to 15 characters
    const unsigned char* const* glyphs;  // 128 glyphs, by character code (kel_video_font_data.h)
    int width;                           // cell width in pixels
    int height;                          // cell height in rows
    VideoFont* next;
};

// Registers "8_14_d", "15_19_d", "11_19_d" and "d_16", then selects "15_19_d". 0 or -1.
int VIDEO_FontInit();
// Appends a font to the list. -1 for a null or zero argument or no memory.
int VIDEO_RegisterFont(const char* name, const unsigned char* const* glyphs, int width, int height);
// Makes the first font called exactly `name` current. -1, current font unchanged, when none is.
int VIDEO_SetFont(const char* name);

// Text and background colours, 16-bit 1-5-5-5 (low 16 bits of the argument); both 0 at start.
void b_VIDEO_SetTextColor(int colour);
void b_VIDEO_SetTextBgColor(int colour);

// Draws `text` in the current font into the screen of `layer` at (x, y): a set glyph bit takes the
// text colour, a clear one the background colour when `background` is set. Proportional text
// advances by each glyph's own advance, fixed text by the cell width; codes above 127 are skipped.
// -1 for a null text or a layer not set up, else 0.
int b_TextOut(int layer, int x, int y, const char* text, int background, int proportional);

// How many leading characters of `text` proportional text in the current font draws within `room`
// pixels (0 for a null text).
int VIDEO_FittingLength(const char* text, int room);

// The pages' text on layer 0. Mode 0 fixed width; modes 1 and 2 proportional, and with a
// background the place is first cleared with fixed-width blanks in the background colour (one
// more blank than characters for mode 1, as many for mode 2, at most 127 characters counted).
int Put_String(int x, int y, const char* text, int background, int mode);

// *width := the sum of the advances of the first `count` characters in the current font (0 when
// count <= 0; the text's end stops the count); prints "TempOffset=%d". -1 for a null text.
int Static_String_Length(const char* text, int count, int* width);

// Fills the rectangle of the layer's screen with `colour`. 0, or -1 for a layer not set up.
int BG_OUT(int x, int y, int width, int height, int layer, int colour);

// Draws `value` as `count` picture cells 10 px apart at (x, y): style 1 the highlighted ("b")
// pictures, else the normal ("h") ones; alignment 0 right-aligned and zero-padded, 1 right-aligned,
// 2 left-aligned, 3 centred (5 px further right when the lengths' parities differ). A negative value
// or one of more than `count` digits is not drawn. Returns 0.
int Put_Num(int layer, int x, int y, int width, int height, int count, int alignment, int style, int value,
            int show);

// Draws `text` in the normal picture glyphs from (x, y), each character advancing by its picture's
// width; characters without a picture are skipped. -1 for a null text or one of more than 255
// characters.
int PutString(int layer, int x, int y, int show, const char* text);
