// Colour values, premultiplied pixel arithmetic, HSL and the text forms of
// colours and numbers.
#pragma once

#include <cstdint>
#include <string>

// A straight (not premultiplied) colour: alpha in bits 24-31, then red,
// green, blue. A pixel read as a little-endian word is the same with red and
// blue exchanged, and premultiplied.
using TvgColor = std::uint32_t;

struct TvgColorIdent {
  const char* Name;
  const char* Value;
};

constexpr TvgColor vcBlack = 0xFF000000u;
constexpr TvgColor vcWhite = 0xFFFFFFFFu;
constexpr TvgColor vcNull = 0x00000000u;

TvgColor MakeColor(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t A = 255);
TvgColor SwapRedBlue(TvgColor C);

TvgColor PremultiplyAlpha(TvgColor C);
TvgColor UnpremultiplyAlpha(TvgColor C);
TvgColor ColorWithOpacity(TvgColor C, float Opacity);

void RGBToHSL(TvgColor C, float& H, float& S, float& L);
TvgColor HSLToRGB(float H, float S, float L);
TvgColor ChangeHSL(TvgColor C, float dH, float dS, float dL);

std::string ColorToText(TvgColor C);
TvgColor TextToColor(const std::string& S);
std::string FloatToText(float V);
// Throws EConvertError when the text is not a number.
float TextToFloat(const std::string& S);

// The 147 colour keywords, "Aliceblue" .. "Yellowgreen".
const TvgColorIdent* ColorIdents();
int ColorIdentCount();
