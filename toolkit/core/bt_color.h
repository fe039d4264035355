// Colours: the packed colour, the RGB integer of the text forms, HSV and
// blending.
//
// Data layout
//   BtColor      u32 0x00BBGGRR: red in the low byte, green in bits 8-15,
//                blue in bits 16-23, top byte 0.
//   RGB integer  u32 0x00RRGGBB: red in bits 16-23, blue in the low byte; the
//                value of the text forms "#rrggbb" and "0x<hex digits>".
//   Float channels (r, g, b and h, s, v) lie in [0, 1]; a byte channel is the
//   channel times 255, rounded or truncated as each operation says.
#ifndef NADLET_TOOLKIT_CORE_BT_COLOR_H
#define NADLET_TOOLKIT_CORE_BT_COLOR_H

#include <cstdint>

#include "toolkit/core/bt_str.h"

using BtColor = std::uint32_t;

// Exchanges the red and blue bytes; the top byte is dropped.
BtColor BtColorFromRgbInt(const unsigned& rgb);
// Writes the RGB integer of c into rgb and returns rgb.
unsigned& BtColorToRgbInt(unsigned& rgb, BtColor c);
// The RGB integer of c.
unsigned BtColorToRgbInt(BtColor c);

// Each channel (int)(x * 255 + 0.5), clamped to [0, 1] first so that a
// channel never spills into its neighbour.
BtColor BtColorPack(float r, float g, float b);
// Each byte / 255.
void BtColorUnpack(float* r, float* g, float* b, BtColor c);

void BtRgbIntToBytes(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b,
                     unsigned rgb);
// (r & 255) << 16 | (g & 255) << 8 | (b & 255).
void BtRgbIntFromBytes(unsigned* rgb, unsigned r, unsigned g, unsigned b);

// HSV to RGB by sextant of h (h above 1 gives black); results clamped to
// [0, 1].
void BtHsvToRgb(const float hsv[3], float rgb[3]);
// RGB to HSV; h in [0, 1).
void BtRgbToHsv(const float rgb[3], float hsv[3]);
BtColor BtColorFromHsv(float h, float s, float v);

// Per channel a/255 (1 - t) + b/255 t clamped to [0, 1]; out is r, g, b.
void BtColorBlend(float out[3], BtColor a, BtColor b, float t);
// BtColorBlend, each channel truncated to a byte.
BtColor BtColorBlendPacked(BtColor a, BtColor b, float t);

// "#rrggbb" in lower-case hex.
BtStr BtRgbToHexString(const unsigned& rgb);

// Reads a colour token after leading whitespace: '#' and exactly six hex
// digits, or "0x" and at least one hex digit (its low 32 bits; an upper-case
// 'X' is refused). The token must be followed by the end of the text or
// whitespace. On success rgb is the RGB integer and [start, end) delimits the
// token ("#" or "0x" included); end is set also on failure.
bool BtParseRgbHex(unsigned& rgb, int& start, int& end, const char* text);
// BtParseRgbHex where the token is the whole text.
bool BtParseRgbHexString(unsigned& rgb, const char* text);

#endif  // NADLET_TOOLKIT_CORE_BT_COLOR_H
