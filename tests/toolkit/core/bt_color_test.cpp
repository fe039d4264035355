/*
 * Checks the free colour functions on literal values: integers with red in the third byte, packed
 * colours with red in the lowest byte, single channels, HSV triples, blends and hex text. No test
 * shares state with another, so their order is free. Where two functions are inverses, the output
 * of one is fed to the other, so a channel swapped in just one of them shows up.
 */
#include "toolkit/core/bt_color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace bt_color_test {

namespace {

TEST(ColorTest, RgbIntegerAndPackedColourSwapRedAndBlue) {
  EXPECT_EQ(BtColorFromRgbInt(0x12345678u), 0x00785634u);  // top byte dropped
  unsigned rgb = 0;
  // The two-argument form hands back a reference to its first argument, which is why addresses are
  // compared.
  EXPECT_EQ(&BtColorToRgbInt(rgb, 0xff785634u), &rgb);
  EXPECT_EQ(rgb, 0x00345678u);
  EXPECT_EQ(BtColorToRgbInt(BtColorFromRgbInt(0x00ff8000u)), 0x00ff8000u);
}

TEST(ColorTest, BytesOfAnRgbInteger) {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  BtRgbIntToBytes(&r, &g, &b, 0x00ff8001u);
  EXPECT_EQ(r, 0xff);
  EXPECT_EQ(g, 0x80);
  EXPECT_EQ(b, 0x01);
  unsigned rgb = 0;
  // 0x1ff keeps 0xff and 0x101 keeps 0x01, so an oversized channel cannot carry into its
  // neighbour.
  BtRgbIntFromBytes(&rgb, 0x1ff, 0x80, 0x101);  // each masked to a byte
  EXPECT_EQ(rgb, 0x00ff8001u);
}

TEST(ColorTest, PackRoundsAndUnpackDividesBy255) {
  // 0.5 * 255 = 127.5 rounds up to 128 (0x80); truncation would give 0x7f.
  EXPECT_EQ(BtColorPack(1.0f, 0.5f, 0.0f), 0x000080ffu);
  EXPECT_EQ(BtColorPack(0.0f, 0.0f, 1.0f), 0x00ff0000u);
  // Channels outside [0, 1] are clamped instead of spilling into the
  // neighbouring byte.
  EXPECT_EQ(BtColorPack(1.5f, -0.5f, std::nanf("")), 0x000000ffu);
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  BtColorUnpack(&r, &g, &b, 0x00ff8000u);
  EXPECT_FLOAT_EQ(r, 0.0f);
  EXPECT_FLOAT_EQ(g, 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(b, 1.0f);
}

TEST(ColorTest, HsvToRgbBySextant) {
  struct Case {
    float h, s, v;
    float r, g, b;
  };
  // Hue counts one full turn as 1. For h = 1/12, h * 6 = 0.5 lies halfway through the first
  // sextant, so green has risen to 0.5 while red stays full. A hue of exactly 1 is red again.
  const Case cases[] = {
      {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
      {1.0f / 3.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f},
      {2.0f / 3.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f},
      {0.5f, 1.0f, 0.5f, 0.0f, 0.5f, 0.5f},
      {1.0f / 12.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.0f},
      {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
      {1.5f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},  // above 1: black
      {0.3f, 0.0f, 0.7f, 0.7f, 0.7f, 0.7f},  // no saturation: grey
      {0.3f, 0.0f, 2.0f, 1.0f, 1.0f, 1.0f},  // clamped
      {0.3f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const float hsv[3] = {c.h, c.s, c.v};
    float rgb[3];
    BtHsvToRgb(hsv, rgb);
    EXPECT_NEAR(rgb[0], c.r, 1e-6f) << c.h << " " << c.s << " " << c.v;
    EXPECT_NEAR(rgb[1], c.g, 1e-6f) << c.h << " " << c.s << " " << c.v;
    EXPECT_NEAR(rgb[2], c.b, 1e-6f) << c.h << " " << c.s << " " << c.v;
  }
  EXPECT_EQ(BtColorFromHsv(1.0f / 3.0f, 1.0f, 1.0f), 0x0000ff00u);
}

TEST(ColorTest, RgbToHsvAndBack) {
  const float blue[3] = {0.0f, 0.0f, 1.0f};
  float hsv[3];
  BtRgbToHsv(blue, hsv);
  EXPECT_FLOAT_EQ(hsv[0], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(hsv[1], 1.0f);
  EXPECT_FLOAT_EQ(hsv[2], 1.0f);

  const float black[3] = {0.0f, 0.0f, 0.0f};
  BtRgbToHsv(black, hsv);
  // Black has no largest channel to divide by, so hue and saturation are defined as 0.
  EXPECT_EQ(hsv[0], 0.0f);
  EXPECT_EQ(hsv[1], 0.0f);

  // Red, green and blue are the largest channel in turn, then a grey. The first sample gives (0.2
  // - 0.4) / 0.7, a negative sextant position, which has to wrap to a hue near 0.95 to pass the
  // range check.
  const float samples[][3] = {{0.9f, 0.2f, 0.4f}, {0.1f, 0.8f, 0.3f},
                              {0.25f, 0.5f, 0.75f}, {0.6f, 0.6f, 0.6f}};
  for (const auto& rgb : samples) {
    float back[3];
    BtRgbToHsv(rgb, hsv);
    EXPECT_GE(hsv[0], 0.0f);
    EXPECT_LT(hsv[0], 1.0f);
    BtHsvToRgb(hsv, back);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], rgb[i], 1e-5f);
  }
}

// The fraction is the second colour's share: at 0.25, red keeps 0.75 and blue gets 0.25. The
// packed form cuts 63.75 to 63 (0x3f), where rounding would give 0x40.
TEST(ColorTest, BlendClampsAndPackedBlendTruncates) {
  float out[3];
  BtColorBlend(out, 0x000000ffu, 0x00ff0000u, 0.25f);
  EXPECT_FLOAT_EQ(out[0], 0.75f);
  EXPECT_FLOAT_EQ(out[1], 0.0f);
  EXPECT_FLOAT_EQ(out[2], 0.25f);
  BtColorBlend(out, 0x000000ffu, 0x00000000u, -1.0f);
  EXPECT_FLOAT_EQ(out[0], 1.0f);  // 2.0 clamped
  // 0.75 * 255 = 191.25 and 0.25 * 255 = 63.75, truncated.
  EXPECT_EQ(BtColorBlendPacked(0x000000ffu, 0x00ff0000u, 0.25f), 0x003f00bfu);
}

TEST(ColorTest, HexStringIsLowerCase) {
  EXPECT_EQ(std::string(BtRgbToHexString(0x00ff8000u).c_str()), "#ff8000");
  // The top byte 0xab is dropped and each channel keeps its leading zero.
  EXPECT_EQ(std::string(BtRgbToHexString(0xab0a0b0cu).c_str()), "#0a0b0c");
}

TEST(ColorTest, ParsesHexTokens) {
  struct Case {
    const char* text;
    bool ok;
    unsigned rgb;
    int start;
    int end;
  };
  // The range is half open: two blanks and seven characters give 2 and 9. The "#" form needs
  // exactly six digits, the "0x" form at least one, and a blank or the end must follow.
  const Case cases[] = {
      {"  #ff8000 rest", true, 0x00ff8000u, 2, 9},
      {"#FF8000", true, 0x00ff8000u, 0, 7},
      {"#ff8000\t", true, 0x00ff8000u, 0, 7},
      {"0x1", true, 0x1u, 0, 3},
      {"0x12345678", true, 0x12345678u, 0, 10},
      {"0x123456789", true, 0x23456789u, 0, 11},  // the low 32 bits
      {" 0xff00 ", true, 0xff00u, 1, 7},
      {"#ff800", false, 0, 0, 0},
      {"#ff80001", false, 0, 0, 0},
      {"#ff8000x", false, 0, 0, 0},
      {"0X12", false, 0, 0, 0},
      {"0x", false, 0, 0, 0},
      {"0xg", false, 0, 0, 0},
      {"#", false, 0, 0, 0},
      {"ff8000", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"   ", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // These starting values match no expected result, so a successful parse must have written all
    // three outputs.
    unsigned rgb = 0xdeadu;
    int start = -1;
    int end = -1;
    EXPECT_EQ(BtParseRgbHex(rgb, start, end, c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(rgb, c.rgb) << c.text;
      EXPECT_EQ(start, c.start) << c.text;
      EXPECT_EQ(end, c.end) << c.text;
    }
  }
}

TEST(ColorTest, WholeStringParseRefusesSurroundingBlanks) {
  unsigned rgb = 0;
  EXPECT_TRUE(BtParseRgbHexString(rgb, "#ff8000"));
  EXPECT_EQ(rgb, 0x00ff8000u);
  // A refused string must leave the caller's value as it was.
  rgb = 7;
  EXPECT_FALSE(BtParseRgbHexString(rgb, " #ff8000"));
  EXPECT_FALSE(BtParseRgbHexString(rgb, "#ff8000 "));
  EXPECT_EQ(rgb, 7u);
}

}  // namespace

}  // namespace bt_color_test
