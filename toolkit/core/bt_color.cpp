/*
 * Converts colours between packed form, RGB integer, bytes, unit floats, HSV and hex text, using
 * pure functions that share no state. Float input passes through one clamp before it becomes a
 * byte, so NaN and out-of-range values end as 0 or 255. HSV input goes to float RGB first and is
 * then packed with rounding, whereas a packed blend truncates. Parsing works in two layers: one
 * finds a token and its bounds, the other accepts it only if those bounds cover the whole text.
 */
#include "toolkit/core/bt_color.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

float clampUnit(float x) {
  if (!(x > 0.0f)) return 0.0f;  // NaN too
  return x < 1.0f ? x : 1.0f;
}

// The added 0.5 makes the cast round to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5,
// cut to 255.
unsigned roundedByte(float x) {
  return static_cast<unsigned>(static_cast<int>(clampUnit(x) * 255.0f + 0.5f));
}

unsigned truncatedByte(float x) {
  return static_cast<unsigned>(static_cast<int>(clampUnit(x) * 255.0f));
}

// The masks let callers pass shifted values with higher bits still set, as BtColorFromRgbInt does.
BtColor packBytes(unsigned red, unsigned green, unsigned blue) {
  return (red & 255u) | (green & 255u) << 8 | (blue & 255u) << 16;
}

// Expects a character isHexDigit has accepted; anything else falls through to a meaningless value.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The cast matters where char is signed: a negative value other than EOF is undefined for the
// ctype functions.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

BtColor BtColorFromRgbInt(const unsigned& rgb) {
  return packBytes(rgb >> 16, rgb >> 8, rgb);
}

unsigned& BtColorToRgbInt(unsigned& rgb, BtColor c) {
  // For c = 0x332211 the terms are 0x110000, 0x2200 and 0x33, giving 0x112233.
  rgb = (c & 255u) << 16 | (c & 0xff00u) | (c >> 16 & 255u);
  return rgb;
}

unsigned BtColorToRgbInt(BtColor c) {
  unsigned rgb = 0;
  return BtColorToRgbInt(rgb, c);
}

BtColor BtColorPack(float r, float g, float b) {
  return packBytes(roundedByte(r), roundedByte(g), roundedByte(b));
}

void BtColorUnpack(float* r, float* g, float* b, BtColor c) {
  *r = static_cast<float>(c & 255u) / 255.0f;
  *g = static_cast<float>(c >> 8 & 255u) / 255.0f;
  *b = static_cast<float>(c >> 16 & 255u) / 255.0f;
}

void BtRgbIntToBytes(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b,
                     unsigned rgb) {
  *r = static_cast<std::uint8_t>(rgb >> 16 & 255u);
  *g = static_cast<std::uint8_t>(rgb >> 8 & 255u);
  *b = static_cast<std::uint8_t>(rgb & 255u);
}

void BtRgbIntFromBytes(unsigned* rgb, unsigned r, unsigned g, unsigned b) {
  *rgb = (r & 255u) << 16 | (g & 255u) << 8 | (b & 255u);
}

void BtHsvToRgb(const float hsv[3], float rgb[3]) {
  const float h = hsv[0];
  const float s = hsv[1];
  const float v = hsv[2];
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  if (v == 0.0f) {
    // black
  } else if (s == 0.0f) {
    r = g = b = v;
  } else {
    // p is the lowest channel and v the highest; each branch below ramps the third between them.
    // With h = 0.25, s = 1, v = 1, p is 0 and the second branch gives r = 1 - (1.5 - 1) = 0.5, g =
    // 1, b = 0.
    const float p = v - s * v;
    if (h <= 0.16666667f) {
      r = v;
      g = p + 6.0f * h * (v - p);
      b = p;
    } else if (h <= 0.33333334f) {
      r = v + (p - v) * (6.0f * h - 1.0f);
      g = v;
      b = p;
    } else if (h <= 0.5f) {
      r = p;
      g = v;
      b = p + (v - p) * (6.0f * h - 2.0f);
    } else if (h <= 0.6666667f) {
      r = p;
      g = v + (p - v) * (6.0f * h - 3.0f);
      b = v;
    } else if (h <= 0.8333333f) {
      r = p + (v - p) * (6.0f * h - 4.0f);
      g = p;
      b = v;
    } else if (h <= 1.0f) {
      r = v;
      g = p;
      b = v + (p - v) * (6.0f * h - 5.0f);
    }  // h above 1 (or NaN): black
  }
  rgb[0] = clampUnit(r);
  rgb[1] = clampUnit(g);
  rgb[2] = clampUnit(b);
}

void BtRgbToHsv(const float rgb[3], float hsv[3]) {
  const float r = rgb[0];
  const float g = rgb[1];
  const float b = rgb[2];
  const float v = std::max({r, g, b});
  float h = 0.0f;
  float s = 0.0f;
  // Guards the division by v; black keeps h and s at 0.
  if (v != 0.0f) {
    const float d = v - std::min({r, g, b});
    s = d / v;
    // Greys have no spread to divide by, so their hue stays 0.
    if (d != 0.0f) {
      // Exact comparison works because v is a copy of one channel. On a tie the earlier test wins:
      // r = g = 1, b = 0 gives 1 / 6.
      if (r == v) {
        h = (g - b) / d;
      } else if (g == v) {
        h = (b - r) / d + 2.0f;
      } else {
        h = (r - g) / d + 4.0f;
      }
      h /= 6.0f;
      // Reds leaning to blue come out negative: (1, 0, 0.5) gives -0.5 / 6, wrapped to about
      // 0.917.
      if (h < 0.0f) h += 1.0f;
    }
  }
  hsv[0] = h;
  hsv[1] = s;
  hsv[2] = v;
}

BtColor BtColorFromHsv(float h, float s, float v) {
  const float hsv[3] = {h, s, v};
  float rgb[3];
  BtHsvToRgb(hsv, rgb);
  return BtColorPack(rgb[0], rgb[1], rgb[2]);
}

void BtColorBlend(float out[3], BtColor a, BtColor b, float t) {
  for (int channel = 0; channel < 3; ++channel) {
    const float fa = static_cast<float>(a >> (8 * channel) & 255u) / 255.0f;
    const float fb = static_cast<float>(b >> (8 * channel) & 255u) / 255.0f;
    out[channel] = clampUnit(fa * (1.0f - t) + fb * t);
  }
}

// Black and white at t = 0.5 give 127 per channel here, where BtColorPack would give 128.
BtColor BtColorBlendPacked(BtColor a, BtColor b, float t) {
  float rgb[3];
  BtColorBlend(rgb, a, b, t);
  return packBytes(truncatedByte(rgb[0]), truncatedByte(rgb[1]),
                   truncatedByte(rgb[2]));
}

BtStr BtRgbToHexString(const unsigned& rgb) {
  BtStr text;
  text.format("#%02x%02x%02x", rgb >> 16 & 255u, rgb >> 8 & 255u, rgb & 255u);
  return text;
}

bool BtParseRgbHex(unsigned& rgb, int& start, int& end, const char* text) {
  end = 0;
  if (text == nullptr || text[0] == '\0') return false;
  while (text[end] != '\0' && isSpace(text[end])) ++end;
  if (text[end] == '\0') return false;

  // Null, empty or blank text returns before this, leaving the caller's start unchanged.
  start = end;
  const bool hashForm = text[start] == '#';
  if (hashForm) {
    if (text[start + 1] == '\0') return false;
    end = start + 1;
  } else if (text[start] == '0' && text[start + 1] == 'x' &&
             text[start + 2] != '\0') {
    end = start + 2;
  } else {
    return false;
  }
  const int digitsStart = end;
  while (isHexDigit(text[end])) ++end;
  if (text[end] != '\0' && !isSpace(text[end])) return false;

  const int digits = end - digitsStart;
  if (hashForm ? digits != 6 : digits < 1) return false;
  // The low 32 bits of the number (more than eight digits drop the high
  // ones; more than six may set the top byte).
  unsigned value = 0;
  for (int i = digitsStart; i < end; ++i) {
    // Each digit shifts the earlier ones up four bits: "0x1f" goes 1, then 16 | 15 = 31.
    value = value << 4 | static_cast<unsigned>(hexDigitValue(text[i]));
  }
  rgb = value;
  return true;
}

bool BtParseRgbHexString(unsigned& rgb, const char* text) {
  int start = 0;
  int end = 0;
  unsigned value = 0;
  if (!BtParseRgbHex(value, start, end, text)) return false;
  // Surrounding whitespace makes the token shorter than the text: " #102030" has a token of 7 in a
  // length of 8 and is refused. The local value keeps rgb untouched in that case.
  if (static_cast<std::size_t>(end - start) != std::strlen(text)) return false;
  rgb = value;
  return true;
}
