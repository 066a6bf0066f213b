#include "vg_color.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "vg_errors.h"
#include "vg_text.h"
#include "vg_numeric.h"

namespace {

// Unpremultiplied byte for every (alpha, colour) pair: the low byte of
// Trunc(c / q) with q = a/255, both rounded to extended precision. q lies a
// little above a/255, so this is not always (c*255) div a; the effects'
// output depends on the extended-precision form, hence the table.
struct TUnpremultiplyTable {
  std::array<std::array<std::uint8_t, 256>, 256> V{};
  TUnpremultiplyTable() {
    for (int a = 1; a < 255; ++a) {
      volatile long double q = static_cast<long double>(a) / 255.0L;
      for (int c = 0; c < 256; ++c) {
        volatile long double quotient = static_cast<long double>(c) / q;
        V[a][c] = static_cast<std::uint8_t>(static_cast<std::int64_t>(std::trunc(quotient)) & 0xFF);
      }
    }
  }
};

const TUnpremultiplyTable& UnpremultiplyTable() {
  static const TUnpremultiplyTable Table;
  return Table;
}

const TvgColorIdent ColorIdentTable[] = {
    {"Aliceblue", "#FFF0F8FF"},
    {"Antiquewhite", "#FFFAEBD7"},
    {"Aqua", "#FF00FFFF"},
    {"Aquamarine", "#FF7FFFD4"},
    {"Azure", "#FFF0FFFF"},
    {"Beige", "#FFF5F5DC"},
    {"Bisque", "#FFFFE4C4"},
    {"Black", "#FF000000"},
    {"Blanchedalmond", "#FFFFEBCD"},
    {"Blue", "#FF0000FF"},
    {"Blueviolet", "#FF8A2BE2"},
    {"Brown", "#FFA52A2A"},
    {"Burlywood", "#FFDEB887"},
    {"Cadetblue", "#FF5F9EA0"},
    {"Chartreuse", "#FF7FFF00"},
    {"Chocolate", "#FFD2691E"},
    {"Coral", "#FFFF7F50"},
    {"Cornflowerblue", "#FF6495ED"},
    {"Cornsilk", "#FFFFF8DC"},
    {"Crimson", "#FFDC143C"},
    {"Cyan", "#FF00FFFF"},
    {"Darkblue", "#FF00008B"},
    {"Darkcyan", "#FF008B8B"},
    {"Darkgoldenrod", "#FFB8860B"},
    {"Darkgray", "#FFA9A9A9"},
    {"Darkgreen", "#FF006400"},
    {"Darkgrey", "#FFA9A9A9"},
    {"Darkkhaki", "#FFBDB76B"},
    {"Darkmagenta", "#FF8B008B"},
    {"Darkolivegreen", "#FF556B2F"},
    {"Darkorange", "#FFFF8C00"},
    {"Darkorchid", "#FF9932CC"},
    {"Darkred", "#FF8B0000"},
    {"Darksalmon", "#FFE9967A"},
    {"Darkseagreen", "#FF8FBC8F"},
    {"Darkslateblue", "#FF483D8B"},
    {"Darkslategray", "#FF2F4F4F"},
    {"Darkslategrey", "#FF2F4F4F"},
    {"Darkturquoise", "#FF00CED1"},
    {"Darkviolet", "#FF9400D3"},
    {"Deeppink", "#FFFF1493"},
    {"Deepskyblue", "#FF00BFFF"},
    {"Dimgray", "#FF696969"},
    {"Dimgrey", "#FF696969"},
    {"Dodgerblue", "#FF1E90FF"},
    {"Firebrick", "#FFB22222"},
    {"Floralwhite", "#FFFFFAF0"},
    {"Forestgreen", "#FF228B22"},
    {"Fuchsia", "#FFFF00FF"},
    {"Gainsboro", "#FFDCDCDC"},
    {"Ghostwhite", "#FFF8F8FF"},
    {"Gold", "#FFFFD700"},
    {"Goldenrod", "#FFDAA520"},
    {"Gray", "#FF808080"},
    {"Green", "#FF008000"},
    {"Greenyellow", "#FFADFF2F"},
    {"Grey", "#FF808080"},
    {"Honeydew", "#FFF0FFF0"},
    {"Hotpink", "#FFFF69B4"},
    {"Indianred", "#FFCD5C5C"},
    {"Indigo", "#FF4B0082"},
    {"Ivory", "#FFFFFFF0"},
    {"Khaki", "#FFF0E68C"},
    {"Lavender", "#FFE6E6FA"},
    {"Lavenderblush", "#FFFFF0F5"},
    {"Lawngreen", "#FF7CFC00"},
    {"Lemonchiffon", "#FFFFFACD"},
    {"Lightblue", "#FFADD8E6"},
    {"Lightcoral", "#FFF08080"},
    {"Lightcyan", "#FFE0FFFF"},
    {"Lightgoldenrodyellow", "#FFFAFAD2"},
    {"Lightgray", "#FFD3D3D3"},
    {"Lightgreen", "#FF90EE90"},
    {"Lightgrey", "#FFD3D3D3"},
    {"Lightpink", "#FFFFB6C1"},
    {"Lightsalmon", "#FFFFA07A"},
    {"Lightseagreen", "#FF20B2AA"},
    {"Lightskyblue", "#FF87CEFA"},
    {"Lightslategray", "#FF778899"},
    {"Lightslategrey", "#FF778899"},
    {"Lightsteelblue", "#FFB0C4DE"},
    {"Lightyellow", "#FFFFFFE0"},
    {"Lime", "#FF00FF00"},
    {"Limegreen", "#FF32CD32"},
    {"Linen", "#FFFAF0E6"},
    {"Magenta", "#FFFF00FF"},
    {"Maroon", "#FF800000"},
    {"Mediumaquamarine", "#FF66CDAA"},
    {"Mediumblue", "#FF0000CD"},
    {"Mediumorchid", "#FFBA55D3"},
    {"Mediumpurple", "#FF9370DB"},
    {"Mediumseagreen", "#FF3CB371"},
    {"Mediumslateblue", "#FF7B68EE"},
    {"Mediumspringgreen", "#FF00FA9A"},
    {"Mediumturquoise", "#FF48D1CC"},
    {"Mediumvioletred", "#FFC71585"},
    {"Midnightblue", "#FF191970"},
    {"Mintcream", "#FFF5FFFA"},
    {"Mistyrose", "#FFFFE4E1"},
    {"Moccasin", "#FFFFE4B5"},
    {"Navajowhite", "#FFFFDEAD"},
    {"Navy", "#FF000080"},
    {"Oldlace", "#FFFDF5E6"},
    {"Olive", "#FF808000"},
    {"Olivedrab", "#FF6B8E23"},
    {"Orange", "#FFFFA500"},
    {"Orangered", "#FFFF4500"},
    {"Orchid", "#FFDA70D6"},
    {"Palegoldenrod", "#FFEEE8AA"},
    {"Palegreen", "#FF98FB98"},
    {"Paleturquoise", "#FFAFEEEE"},
    {"Palevioletred", "#FFDB7093"},
    {"Papayawhip", "#FFFFEFD5"},
    {"Peachpuff", "#FFFFDAB9"},
    {"Peru", "#FFCD853F"},
    {"Pink", "#FFFFC0CB"},
    {"Plum", "#FFDDA0DD"},
    {"Powderblue", "#FFB0E0E6"},
    {"Purple", "#FF800080"},
    {"Red", "#FFFF0000"},
    {"Rosybrown", "#FFBC8F8F"},
    {"Royalblue", "#FF4169E1"},
    {"Saddlebrown", "#FF8B4513"},
    {"Salmon", "#FFFA8072"},
    {"Sandybrown", "#FFF4A460"},
    {"Seagreen", "#FF2E8B57"},
    {"Seashell", "#FFFFF5EE"},
    {"Sienna", "#FFA0522D"},
    {"Silver", "#FFC0C0C0"},
    {"Skyblue", "#FF87CEEB"},
    {"Slateblue", "#FF6A5ACD"},
    {"Slategray", "#FF708090"},
    {"Slategrey", "#FF708090"},
    {"Snow", "#FFFFFAFA"},
    {"Springgreen", "#FF00FF7F"},
    {"Steelblue", "#FF4682B4"},
    {"Tan", "#FFD2B48C"},
    {"Teal", "#FF008080"},
    {"Thistle", "#FFD8BFD8"},
    {"Tomato", "#FFFF6347"},
    {"Turquoise", "#FF40E0D0"},
    {"Violet", "#FFEE82EE"},
    {"Wheat", "#FFF5DEB3"},
    {"White", "#FFFFFFFF"},
    {"Whitesmoke", "#FFF5F5F5"},
    {"Yellow", "#FFFFFF00"},
    {"Yellowgreen", "#FF9ACD32"},
};

constexpr int ColorIdentTableCount = sizeof(ColorIdentTable) / sizeof(ColorIdentTable[0]);
static_assert(ColorIdentTableCount == 147, "one row per colour keyword");

inline bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' '; }

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// One to eight hexadecimal digits, nothing else.
bool ReadHex32(const char* First, const char* Last, TvgColor& Value) {
  const std::ptrdiff_t N = Last - First;
  if (N < 1 || N > 8) return false;
  TvgColor V = 0;
  for (const char* P = First; P != Last; ++P) {
    const int D = HexDigit(*P);
    if (D < 0) return false;
    V = (V << 4) | static_cast<TvgColor>(D);
  }
  Value = V;
  return true;
}

// A decimal integer (optionally signed, within the 32-bit range, a negative
// one giving its two's-complement pattern) or "$" and hexadecimal digits.
bool ReadInt32(const std::string& S, TvgColor& Value) {
  if (!S.empty() && S[0] == '$') return ReadHex32(S.data() + 1, S.data() + S.size(), Value);
  std::size_t i = 0;
  bool Negative = false;
  if (i < S.size() && (S[i] == '-' || S[i] == '+')) {
    Negative = S[i] == '-';
    ++i;
  }
  if (i == S.size()) return false;
  std::uint64_t V = 0;
  for (; i < S.size(); ++i) {
    if (S[i] < '0' || S[i] > '9') return false;
    V = V * 10 + static_cast<std::uint64_t>(S[i] - '0');
    if (V > 0xFFFFFFFFull) return false;
  }
  if (Negative) {
    if (V > 0x80000000ull) return false;
    Value = static_cast<TvgColor>(0u - static_cast<std::uint32_t>(V));
  } else {
    Value = static_cast<TvgColor>(V);
  }
  return true;
}

}  // namespace

TvgColor MakeColor(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t A) {
  return (static_cast<TvgColor>(A) << 24) | (static_cast<TvgColor>(R) << 16) |
         (static_cast<TvgColor>(G) << 8) | B;
}

TvgColor SwapRedBlue(TvgColor C) {
  return (C & 0xFF00FF00u) | ((C & 0xFFu) << 16) | ((C >> 16) & 0xFFu);
}

TvgColor PremultiplyAlpha(TvgColor C) {
  const std::uint32_t a = C >> 24;
  if (a == 0) return 0;
  if (a == 255) return C;
  // Trunc(c * (a/255)) in extended precision equals this integer form for
  // every pair of bytes.
  const std::uint32_t c0 = ((C & 0xFFu) * a) / 255u;
  const std::uint32_t c1 = (((C >> 8) & 0xFFu) * a) / 255u;
  const std::uint32_t c2 = (((C >> 16) & 0xFFu) * a) / 255u;
  return (a << 24) | (c2 << 16) | (c1 << 8) | c0;
}

TvgColor UnpremultiplyAlpha(TvgColor C) {
  const std::uint32_t a = C >> 24;
  if (a == 0) return 0;
  if (a == 255) return C;
  const auto& Row = UnpremultiplyTable().V[a];
  return (a << 24) | (static_cast<TvgColor>(Row[(C >> 16) & 0xFF]) << 16) |
         (static_cast<TvgColor>(Row[(C >> 8) & 0xFF]) << 8) | Row[C & 0xFF];
}

TvgColor ColorWithOpacity(TvgColor C, float Opacity) {
  if (!(Opacity < 1.0f)) return C;
  // The product of a byte and a single fits the extended significand exactly.
  const long double a = static_cast<long double>(C >> 24) * static_cast<long double>(Opacity);
  // A negative opacity would otherwise wrap round to a large alpha.
  const std::int64_t t = a > 0 ? static_cast<std::int64_t>(std::trunc(a)) : 0;
  const std::uint32_t na = static_cast<std::uint32_t>(t & 0xFF);
  return (C & 0x00FFFFFFu) | (na << 24);
}

void RGBToHSL(TvgColor C, float& H, float& S, float& L) {
  const float r = StoreSingle(static_cast<long double>((C >> 16) & 0xFF) / 255.0L);
  const float g = StoreSingle(static_cast<long double>((C >> 8) & 0xFF) / 255.0L);
  const float b = StoreSingle(static_cast<long double>(C & 0xFF) / 255.0L);
  float mx = r, mn = r;
  if (g > mx) mx = g;
  if (b > mx) mx = b;
  if (g < mn) mn = g;
  if (b < mn) mn = b;
  L = StoreSingle((static_cast<long double>(mx) + mn) / 2);
  if (mx == mn) {
    H = 0;
    S = 0;
    return;
  }
  const float d = StoreSingle(static_cast<long double>(mx) - mn);
  if (L < 0.5f)
    S = StoreSingle(d / (static_cast<long double>(mx) + mn));
  else
    S = StoreSingle(d / (2.0L - mx - mn));
  // Red wins a tie with green or blue, green a tie with blue.
  if (r == mx)
    H = StoreSingle((static_cast<long double>(g) - b) / d);
  else if (g == mx)
    H = StoreSingle((static_cast<long double>(b) - r) / d + 2);
  else
    H = StoreSingle((static_cast<long double>(r) - g) / d + 4);
  H = StoreSingle(static_cast<long double>(H) / 6);
  if (H < 0) H = StoreSingle(static_cast<long double>(H) + 1);
}

namespace {

// The low byte of V rounded to the nearest whole number, ties to even, as
// TruncLowByte(std::nearbyint(V)) gives it. A channel is a double times 255,
// so 0 <= V < 2^62 in practice: adding 1.5 x 2^63 rounds such a value
// exactly, in one step (the sum lies where the whole numbers are just the
// representable values, and the rounding mode decides as it would for V
// itself), without the library call's saving and restoring of the
// floating-point state. The sum is 1.5 x 2^63 plus the rounded value, so
// with the 64-bit significand of the x87 format, stored first, that
// significand's low byte is the answer, read without a conversion (which
// would switch the rounding mode twice). Anything else takes the library's
// way.
inline std::uint32_t RoundedLowByte(long double V) {
  constexpr long double Shift = 0x1.8p63L;
  if (V >= 0 && V < 0x1p62L) {
    const long double Sum = V + Shift;
#if defined(__x86_64__) || defined(__i386__)
    static_assert(std::numeric_limits<long double>::digits == 64, "the x87 extended format");
    std::uint64_t Significand;
    std::memcpy(&Significand, &Sum, sizeof Significand);
    return static_cast<std::uint8_t>(Significand);
#else
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(Sum - Shift));
#endif
  }
  return TruncLowByte(std::nearbyint(V));
}

std::uint32_t HueToChannel(float p, float q, float h) {
  // h - Floor(h); for 0 <= h < 1 that is h itself.
  if (!(h >= 0 && h < 1)) h = StoreSingle(static_cast<long double>(h) - std::floor(static_cast<long double>(h)));
  const long double lp = p, lq = q, lh = h;
  volatile double v;
  if (6 * lh < 1)
    v = static_cast<double>(lp + (lq - lp) * lh * 6);
  else if (2 * lh < 1)
    v = q;
  else if (3 * lh < 2)
    v = static_cast<double>(lp + (lq - lp) * (2.0L / 3.0L - lh) * 6);
  else
    v = p;
  return RoundedLowByte(static_cast<long double>(v) * 255);
}

}  // namespace

TvgColor HSLToRGB(float H, float S, float L) {
  if (S == 0) {
    const std::uint32_t v = RoundedLowByte(static_cast<long double>(L) * 255);
    return 0xFF000000u | (v << 16) | (v << 8) | v;
  }
  const long double lL = L, lS = S;
  const float q = L <= 0.5f ? StoreSingle(lL * (1 + lS)) : StoreSingle((lL + lS) - lL * lS);
  const float p = StoreSingle(2 * lL - q);
  const long double Third = 1.0L / 3.0L;
  const std::uint32_t r = HueToChannel(p, q, StoreSingle(H + Third));
  const std::uint32_t g = HueToChannel(p, q, H);
  const std::uint32_t b = HueToChannel(p, q, StoreSingle(H - Third));
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

TvgColor ChangeHSL(TvgColor C, float dH, float dS, float dL) {
  float H, S, L;
  RGBToHSL(C, H, S, L);
  // Clamped, not wrapped: a hue pushed past red stays red.
  auto Shift = [](float V, float D) {
    float R = StoreSingle(static_cast<long double>(V) + D);
    if (R < 0) R = 0;
    if (R > 1) R = 1;
    return R;
  };
  H = Shift(H, dH);
  S = Shift(S, dS);
  L = Shift(L, dL);
  return (HSLToRGB(H, S, L) & 0x00FFFFFFu) | (C & 0xFF000000u);
}

std::string ColorToText(TvgColor C) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string S(9, '#');
  for (int i = 0; i < 8; ++i) S[1 + i] = Digits[(C >> (28 - 4 * i)) & 0xF];
  return S;
}

TvgColor TextToColor(const std::string& S) {
  if (S == " ") return 0;
  TvgColor V = 0;
  if (!S.empty() && S[0] == '#') {
    if (ReadHex32(S.data() + 1, S.data() + S.size(), V)) return V;
    return 0;
  }
  for (int i = 0; i < ColorIdentTableCount; ++i) {
    if (SameText(S, ColorIdentTable[i].Name)) {
      const char* T = ColorIdentTable[i].Value;
      ReadHex32(T + 1, T + std::strlen(T), V);
      return V;
    }
  }
  if (ReadInt32(S, V)) return V;
  // Unreadable texts are not reported; they give transparent black.
  return 0;
}

std::string FloatToText(float V) {
  if (std::isnan(V)) return "NaN";
  if (std::isinf(V)) return V < 0 ? "-Inf" : "Inf";
  char Buf[64];
  std::to_chars_result Res;
  if (V == std::trunc(V)) {
    if (V == 0) return "0";  // no "-0"
    Res = std::to_chars(Buf, Buf + sizeof(Buf), V, std::chars_format::fixed, 0);
  } else {
    Res = std::to_chars(Buf, Buf + sizeof(Buf), V, std::chars_format::fixed, 3);
  }
  return std::string(Buf, Res.ptr);
}

float TextToFloat(const std::string& S) {
  std::size_t First = 0, Last = S.size();
  while (First < Last && IsBlank(S[First])) ++First;
  while (Last > First && IsBlank(S[Last - 1])) --Last;
  std::string T = S.substr(First, Last - First);
  std::size_t i = 0;
  bool Negative = false;
  if (i < T.size() && (T[i] == '+' || T[i] == '-')) {
    Negative = T[i] == '-';
    ++i;
  }
  const std::string Body = T.substr(i);
  auto Fail = [&S]() -> float { throw EConvertError("\"" + S + "\" is an invalid float"); };
  // The texts FloatToText writes for values that are not finite.
  if (SameText(Body, "inf")) return Negative ? -INFINITY : INFINITY;
  if (SameText(Body, "nan")) return NAN;
  // Digits, an optional "." and digits (at least one digit in all), an
  // optional exponent. Checked here so that nothing beyond plain decimal
  // notation (hexadecimal, "infinity", ...) slips through.
  std::size_t j = 0, Digits = 0;
  while (j < Body.size() && Body[j] >= '0' && Body[j] <= '9') ++j, ++Digits;
  if (j < Body.size() && Body[j] == '.') {
    ++j;
    while (j < Body.size() && Body[j] >= '0' && Body[j] <= '9') ++j, ++Digits;
  }
  if (Digits == 0) return Fail();
  if (j < Body.size() && (Body[j] == 'e' || Body[j] == 'E')) {
    ++j;
    if (j < Body.size() && (Body[j] == '+' || Body[j] == '-')) ++j;
    std::size_t ExpDigits = 0;
    while (j < Body.size() && Body[j] >= '0' && Body[j] <= '9') ++j, ++ExpDigits;
    if (ExpDigits == 0) return Fail();
  }
  if (j != Body.size()) return Fail();
  // Read into extended precision, then stored as a single. from_chars never
  // looks at the locale, so "." is the separator whatever the user's settings.
  long double V = 0;
  const auto Res = std::from_chars(Body.data(), Body.data() + Body.size(), V, std::chars_format::general);
  // Out of the extended range (a thousands-digit exponent) is no number
  // this program writes.
  if (Res.ec != std::errc() || Res.ptr != Body.data() + Body.size()) return Fail();
  const float F = StoreSingle(V);
  return Negative ? -F : F;
}

const TvgColorIdent* ColorIdents() { return ColorIdentTable; }

int ColorIdentCount() { return ColorIdentTableCount; }
