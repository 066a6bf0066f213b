// TGA reader of our own: true-colour (15/16/24/32 bits), grey (8, and 16
// with alpha) and colour-mapped pictures, uncompressed or run-length
// encoded, stored from the top or from the bottom, left or right first.
#include <algorithm>
#include <cstring>

#include "codecs.h"
#include "vg_bitmap.h"

namespace {

enum class TAlpha { None, Straight, Premultiplied, Guess };

struct TTgaHeader {
  int IdLen, CMapType, Type, CMapFirst, CMapLen, CMapBits, W, H, Depth, Desc;
};

TTgaHeader ParseHeader(const std::uint8_t* D) {
  return {D[0], D[1], D[2], GetU16LE(D + 3), GetU16LE(D + 5), D[7], GetU16LE(D + 12), GetU16LE(D + 14), D[16], D[17]};
}

// A 15/16-bit word: five bits each of red, green, blue, one attribute bit.
std::uint32_t From555(std::uint32_t V) {
  auto Expand = [](std::uint32_t X) { return (X << 3) | (X >> 2); };
  const std::uint32_t R = Expand((V >> 10) & 31), G = Expand((V >> 5) & 31), B = Expand(V & 31);
  return R | G << 8 | B << 16 | ((V & 0x8000) ? 0xFF000000u : 0u);
}

// A true-colour or palette entry of Bits bits (BGR(A) byte order) to a
// straight R, G, B, A word.
std::uint32_t ReadColor(const std::uint8_t* P, int Bits) {
  switch (Bits) {
    case 15:
    case 16:
      return From555(GetU16LE(P));
    case 24:
      return P[2] | P[1] << 8 | P[0] << 16 | 0xFF000000u;
    default:
      return P[2] | P[1] << 8 | P[0] << 16 | static_cast<std::uint32_t>(P[3]) << 24;
  }
}

}  // namespace

bool DecodeTga(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B) {
  if (!Data) return false;
  TMemorySource Src(Data, Size);
  return DecodeTga(Src, B);
}

bool DecodeTga(TByteSource& Src, TvgBitmap& B) {
  const std::uint64_t N = Src.Size();
  std::uint8_t D[18];
  if (!Src.ReadExact(0, D, sizeof D) || !LooksLikeTga(D, sizeof D)) return false;
  const TTgaHeader Hd = ParseHeader(D);
  if (!ImageSizeAllowed(Hd.W, Hd.H)) return false;
  std::uint64_t Pos = 18 + static_cast<std::uint64_t>(Hd.IdLen);
  const bool Mapped = Hd.Type == 1 || Hd.Type == 9;
  const bool Grey = Hd.Type == 3 || Hd.Type == 11;
  const bool Rle = Hd.Type >= 9;
  std::vector<std::uint32_t> Palette;
  if (Hd.CMapType == 1) {
    const std::size_t EntryBytes = (static_cast<std::size_t>(Hd.CMapBits) + 7) / 8;
    const std::size_t Bytes = EntryBytes * static_cast<std::size_t>(Hd.CMapLen);
    if (Pos > N || N - Pos < Bytes) return false;
    if (Mapped) {
      std::vector<std::uint8_t> Entries(Bytes);
      if (!Src.ReadExact(Pos, Entries.data(), Bytes)) return false;
      Palette.resize(static_cast<std::size_t>(Hd.CMapLen));
      for (int i = 0; i < Hd.CMapLen; ++i) Palette[i] = ReadColor(Entries.data() + i * EntryBytes, Hd.CMapBits);
    }
    Pos += Bytes;
  }
  // Where alpha comes from: the 2.0 footer's attribute type when the file
  // has one, otherwise the attribute bits that the pixels carry.
  TAlpha Alpha = TAlpha::Guess;
  std::uint8_t Footer[26];
  if (N >= 18 + 26 && Src.ReadExact(N - 26, Footer, sizeof Footer) &&
      std::memcmp(Footer + 8, "TRUEVISION-XFILE.", 18) == 0) {
    const std::uint32_t Ext = GetU32LE(Footer);
    std::uint8_t ExtSize[2], AttrType = 0;
    if (Ext >= 18 && Ext < N && N - Ext >= 495 && Src.ReadExact(Ext, ExtSize, 2) && GetU16LE(ExtSize) >= 495 &&
        Src.ReadExact(Ext + 494, &AttrType, 1))
      Alpha = AttrType == 3 ? TAlpha::Straight : AttrType == 4 ? TAlpha::Premultiplied : TAlpha::None;
  }
  const int ValueBits = Mapped ? Hd.CMapBits : Hd.Depth;
  const bool CarriesAlpha = (ValueBits == 32) || (Grey && Hd.Depth == 16) ||
                            (ValueBits == 16 && (Hd.Desc & 0x0F) != 0);
  if (!CarriesAlpha) Alpha = TAlpha::None;

  const std::size_t Bpp = (static_cast<std::size_t>(Hd.Depth) + 7) / 8;
  auto Pixel = [&](const std::uint8_t* P) -> std::uint32_t {
    if (Mapped) {
      const int Index = (Bpp == 1 ? P[0] : GetU16LE(P)) - Hd.CMapFirst;
      return Index >= 0 && Index < static_cast<int>(Palette.size()) ? Palette[Index] : 0xFF000000u;
    }
    if (Grey) {
      const std::uint32_t A = Bpp == 2 ? P[1] : 255;
      return P[0] * 0x010101u | A << 24;
    }
    return ReadColor(P, Hd.Depth);
  };

  const int W = Hd.W, H = Hd.H;
  const bool TopDown = (Hd.Desc & 0x20) != 0, RightToLeft = (Hd.Desc & 0x10) != 0;
  const std::size_t Total = static_cast<std::size_t>(W) * H;
  // The data must be able to cover the picture before the picture is made:
  // a tiny file must not make us allocate what its header claims. An RLE
  // packet holds at least one header byte and one value for at most 128 pixels.
  if (Pos > N) return false;
  if (!Rle && (N - Pos) / Bpp < Total) return false;
  if (Rle && (N - Pos) / (1 + Bpp) < (Total + 127) / 128) return false;
  B.SetSize(W, H);
  // Pixel i of the file lands at its row and column after the origin flips.
  auto Put = [&](std::size_t I, std::uint32_t C) {
    const int R = static_cast<int>(I / W), Col = static_cast<int>(I % W);
    B.ScanLine(TopDown ? R : H - 1 - R)[RightToLeft ? W - 1 - Col : Col] = C;
  };
  // The pixel data is read in order, as it is decoded.
  TSourceReader In(Src);
  if (!In.Skip(Pos)) return false;
  if (!Rle) {
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(W) * Bpp);
    for (std::size_t i = 0; i < Total; i += static_cast<std::size_t>(W)) {
      if (!In.ReadExact(Row.data(), Row.size())) return false;
      for (int x = 0; x < W; ++x) Put(i + static_cast<std::size_t>(x), Pixel(Row.data() + x * Bpp));
    }
  } else {
    std::uint8_t Packet[128 * 4];
    std::size_t i = 0;
    while (i < Total) {
      std::uint8_t Head = 0;
      if (!In.ReadExact(&Head, 1)) return false;
      const std::size_t Count = static_cast<std::size_t>(Head & 0x7F) + 1;
      const std::size_t Take = std::min(Count, Total - i);  // a run may not spill past the picture
      if (Head & 0x80) {
        if (!In.ReadExact(Packet, Bpp)) return false;
        const std::uint32_t C = Pixel(Packet);
        for (std::size_t k = 0; k < Take; ++k) Put(i++, C);
      } else {
        if (!In.ReadExact(Packet, Count * Bpp)) return false;
        for (std::size_t k = 0; k < Take; ++k) Put(i++, Pixel(Packet + k * Bpp));
      }
    }
  }
  std::uint32_t* P = B.Bits();
  if (Alpha == TAlpha::Guess) {
    // Many writers leave the alpha bytes at 0 in pictures without alpha.
    bool AnyAlpha = false;
    for (std::size_t i = 0; i < Total && !AnyAlpha; ++i) AnyAlpha = (P[i] >> 24) != 0;
    Alpha = AnyAlpha ? TAlpha::Straight : TAlpha::None;
  }
  switch (Alpha) {
    case TAlpha::None:
      for (std::size_t i = 0; i < Total; ++i) P[i] |= 0xFF000000u;
      break;
    case TAlpha::Straight:
      PremultiplyPixels(P, Total);
      break;
    default:
      // Already premultiplied: keep every colour byte within its alpha.
      for (std::size_t i = 0; i < Total; ++i) {
        const std::uint32_t A = P[i] >> 24;
        std::uint32_t C = P[i];
        const std::uint32_t R = std::min(C & 0xFF, A), G = std::min((C >> 8) & 0xFF, A), Bl = std::min((C >> 16) & 0xFF, A);
        P[i] = R | G << 8 | Bl << 16 | A << 24;
      }
      break;
  }
  return true;
}

bool TgaImageSize(TByteSource& Src, int& W, int& H) {
  std::uint8_t D[18];
  if (!Src.ReadExact(0, D, sizeof D) || !LooksLikeTga(D, sizeof D)) return false;
  W = GetU16LE(D + 12);
  H = GetU16LE(D + 14);
  return true;
}
