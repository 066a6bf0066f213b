// PSD reader of our own: the flattened composite image that Photoshop
// stores after the layers, raw or PackBits-compressed, 8 or 16 bits per
// channel, in RGB, grey (and duotone), indexed and CMYK modes.
#include <cstring>
#include <string>

#include "codecs.h"
#include "colour_profile.h"
#include "vg_bitmap.h"

namespace {

enum { ModeBitmap = 0, ModeGrey = 1, ModeIndexed = 2, ModeRgb = 3, ModeCmyk = 4, ModeDuotone = 8 };

// One PackBits row of InLen bytes, read from In, into exactly Len bytes;
// the row's bytes after those it needed are skipped.
bool UnpackRow(TSourceReader& In, std::uint64_t InLen, std::uint8_t* Out, std::size_t Len) {
  std::uint64_t i = 0;
  std::size_t o = 0;
  while (o < Len) {
    std::uint8_t Head = 0;
    if (i >= InLen || !In.ReadExact(&Head, 1)) return false;
    ++i;
    const int H = static_cast<std::int8_t>(Head);
    if (H >= 0) {
      const std::size_t K = static_cast<std::size_t>(H) + 1;
      if (InLen - i < K || Len - o < K || !In.ReadExact(Out + o, K)) return false;
      i += K;
      o += K;
    } else if (H != -128) {
      const std::size_t K = static_cast<std::size_t>(1 - H);
      std::uint8_t V = 0;
      if (i >= InLen || Len - o < K || !In.ReadExact(&V, 1)) return false;
      ++i;
      std::memset(Out + o, V, K);
      o += K;
    }
  }
  return In.Skip(InLen - i);
}

// A row of samples (1 or 2 bytes, big-endian) to 8 bits.
void RowTo8(const std::uint8_t* Src, int W, int Bytes, std::uint8_t* Dst) {
  if (Bytes == 1) {
    std::memcpy(Dst, Src, static_cast<std::size_t>(W));
    return;
  }
  for (int x = 0; x < W; ++x) Dst[x] = static_cast<std::uint8_t>((GetU16BE(Src + 2 * x) * 255u + 32767u) / 65535u);
}

struct TPsdHeader {
  int Version, Channels, W, H, Depth, Mode;
};

bool ReadHeader(const std::uint8_t* D, TPsdHeader& Hd) {
  if (std::memcmp(D, "8BPS", 4) != 0) return false;
  Hd.Version = GetU16BE(D + 4);
  Hd.Channels = GetU16BE(D + 12);
  const std::uint32_t H = GetU32BE(D + 14), W = GetU32BE(D + 18);
  Hd.Depth = GetU16BE(D + 22);
  Hd.Mode = GetU16BE(D + 24);
  if ((Hd.Version != 1 && Hd.Version != 2) || Hd.Channels < 1 || Hd.Channels > 56) return false;
  if (W == 0 || H == 0 || W > 0x7FFFFFFF || H > 0x7FFFFFFF) return false;
  Hd.W = static_cast<int>(W);
  Hd.H = static_cast<int>(H);
  return true;
}

// The colour profile (resource 1039) among the image resources of Len bytes
// at Start; empty when there is none. A resource that runs past the section
// ends the walk.
std::string ProfileResource(TByteSource& Src, std::uint64_t Start, std::uint64_t Len) {
  std::uint64_t At = 0;
  std::uint8_t Head[7];
  while (Len - At >= 12 && Src.ReadExact(Start + At, Head, sizeof Head) && std::memcmp(Head, "8BIM", 4) == 0) {
    const unsigned Id = GetU16BE(Head + 4);
    // The name: a length byte and its characters, padded to an even length.
    const std::uint64_t Name = (std::uint64_t(Head[6]) + 2) & ~std::uint64_t(1);
    std::uint8_t Field[4];
    if (Len - At < 6 + Name + 4 || !Src.ReadExact(Start + At + 6 + Name, Field, 4)) break;
    const std::uint64_t Size = GetU32BE(Field), Data = At + 6 + Name + 4;
    if (Size > Len - Data) break;
    if (Id == 1039) {
      std::string Profile(static_cast<std::size_t>(Size), '\0');
      if (Size == 0 || !Src.ReadExact(Start + Data, Profile.data(), Profile.size())) return std::string();
      return Profile;
    }
    At = Data + Size + (Size & 1);
    if (At > Len) break;
  }
  return std::string();
}

}  // namespace

bool DecodePsd(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B) {
  if (!Data) return false;
  TMemorySource Src(Data, Size);
  return DecodePsd(Src, B);
}

bool DecodePsd(TByteSource& Src, TvgBitmap& B) {
  const std::uint64_t N = Src.Size();
  std::uint8_t D[26];
  if (N < 26 || !Src.ReadExact(0, D, sizeof D)) return false;
  TPsdHeader Hd;
  if (!ReadHeader(D, Hd) || !ImageSizeAllowed(Hd.W, Hd.H)) return false;
  if (Hd.Depth != 8 && Hd.Depth != 16) return false;
  int ColorChannels;
  switch (Hd.Mode) {
    case ModeGrey:
    case ModeDuotone:
    case ModeIndexed:
      ColorChannels = 1;
      break;
    case ModeRgb:
      ColorChannels = 3;
      break;
    case ModeCmyk:
      ColorChannels = 4;
      break;
    default:
      return false;
  }
  if (Hd.Mode == ModeIndexed && Hd.Depth != 8) return false;
  if (Hd.Channels < ColorChannels) return false;
  const bool Big = Hd.Version == 2;
  // The sections are read in order, as far as they are needed.
  TSourceReader R(Src);
  if (!R.Skip(26)) return false;
  std::uint8_t Field[8];
  // Colour mode data: the palette of an indexed picture.
  if (!R.ReadExact(Field, 4)) return false;
  const std::uint32_t ModeLen = GetU32BE(Field);
  std::uint8_t Palette[768] = {};
  if (Hd.Mode == ModeIndexed && ModeLen < 768) return false;
  if (R.Left() < ModeLen) return false;
  if (Hd.Mode == ModeIndexed && !R.ReadExact(Palette, sizeof Palette)) return false;
  if (!R.Skip(ModeLen - (Hd.Mode == ModeIndexed ? sizeof Palette : 0))) return false;
  // Image resources: only a CMYK picture's colour profile is needed (the data
  // cover it: the walk stays within what the file holds).
  if (!R.ReadExact(Field, 4)) return false;
  const std::uint64_t ResourcesAt = R.Position(), ResourcesLen = GetU32BE(Field);
  if (!R.Skip(ResourcesLen)) return false;
  const std::string CmykProfile = Hd.Mode == ModeCmyk ? ProfileResource(Src, ResourcesAt, ResourcesLen) : std::string();
  // Layer and mask information: only its layer count matters. A negative
  // count says the first extra channel is the composite's transparency.
  const std::size_t LenBytes = Big ? 8 : 4;
  if (!R.ReadExact(Field, LenBytes)) return false;
  const std::uint64_t LayerLen = Big ? (std::uint64_t(GetU32BE(Field)) << 32 | GetU32BE(Field + 4)) : GetU32BE(Field);
  bool MergedAlpha = false;
  std::uint8_t Count[2];
  if (LayerLen >= LenBytes + 2 && R.Left() >= LenBytes + 2 && Src.ReadExact(R.Position() + LenBytes, Count, 2))
    MergedAlpha = static_cast<std::int16_t>(GetU16BE(Count)) < 0;
  if (!R.Skip(LayerLen)) return false;
  // The composite image.
  if (!R.ReadExact(Field, 2)) return false;
  const int Compression = GetU16BE(Field);
  const int AlphaChannel = MergedAlpha && Hd.Channels > ColorChannels ? ColorChannels : -1;
  const int Used = AlphaChannel >= 0 ? ColorChannels + 1 : ColorChannels;
  const int W = Hd.W, H = Hd.H, SampleBytes = Hd.Depth / 8;
  const std::size_t RowBytes = static_cast<std::size_t>(W) * SampleBytes;
  const std::size_t Plane = static_cast<std::size_t>(W) * H;
  const std::size_t CountBytes = Big ? 4 : 2;
  // A table of compressed row lengths for every row of every channel.
  std::vector<std::uint8_t> Counts;
  auto RowLength = [&](std::size_t k) -> std::size_t {
    return Big ? GetU32BE(Counts.data() + 4 * k) : GetU16BE(Counts.data() + 2 * k);
  };
  // Check that the data can cover the planes before allocating them, so a
  // tiny file cannot make us allocate what its header claims.
  if (Compression == 0) {
    if (R.Left() / RowBytes < static_cast<std::size_t>(H) * Used) return false;
  } else if (Compression == 1) {
    const std::size_t Rows = static_cast<std::size_t>(Hd.Channels) * H;
    if (R.Left() / CountBytes < Rows) return false;
    // The lengths of the channels used: at most a few megabytes.
    Counts.resize(static_cast<std::size_t>(Used) * H * CountBytes);
    if (!R.ReadExact(Counts.data(), Counts.size()) || !R.Skip((Rows - static_cast<std::size_t>(Used) * H) * CountBytes))
      return false;
    // PackBits needs at least two bytes for every 128 bytes of a row.
    const std::size_t MinLen = 2 * ((RowBytes + 127) / 128);
    std::uint64_t Sum = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(Used) * H; ++k) {
      const std::size_t Len = RowLength(k);
      if (Len < MinLen) return false;
      Sum += Len;
    }
    if (Sum > R.Left()) return false;
  } else {
    return false;  // ZIP is used for layers, not for the composite
  }
  std::vector<std::uint8_t> Planes(Plane * static_cast<std::size_t>(Used));
  std::vector<std::uint8_t> Row(RowBytes);
  if (Compression == 0) {
    for (int c = 0; c < Used; ++c)
      for (int y = 0; y < H; ++y) {
        if (!R.ReadExact(Row.data(), RowBytes)) return false;
        RowTo8(Row.data(), W, SampleBytes, Planes.data() + c * Plane + static_cast<std::size_t>(y) * W);
      }
  } else {
    for (int c = 0; c < Used; ++c) {
      for (int y = 0; y < H; ++y) {
        if (!UnpackRow(R, RowLength(static_cast<std::size_t>(c) * H + y), Row.data(), RowBytes)) return false;
        RowTo8(Row.data(), W, SampleBytes, Planes.data() + c * Plane + static_cast<std::size_t>(y) * W);
      }
    }
  }
  B.SetSize(W, H);
  if (!CmykProfile.empty()) {
    // Through the picture's profile: the inks, stored inverted (255 is no
    // ink), side by side in each pixel, converted there.
    auto* P = reinterpret_cast<std::uint8_t*>(B.Bits());
    for (std::size_t i = 0; i < Plane; ++i)
      for (int c = 0; c < 4; ++c) P[4 * i + c] = Planes[static_cast<std::size_t>(c) * Plane + i];
    if (CmykToSrgb(P, Plane, CmykProfile, true)) {
      if (AlphaChannel >= 0)
        for (std::size_t i = 0; i < Plane; ++i)
          B.Bits()[i] = PackPremultiplied(P[4 * i], P[4 * i + 1], P[4 * i + 2],
                                          Planes[static_cast<std::size_t>(AlphaChannel) * Plane + i]);
      return true;
    }
  }
  for (int y = 0; y < H; ++y) {
    std::uint32_t* Out = B.ScanLine(y);
    const std::size_t Base = static_cast<std::size_t>(y) * W;
    for (int x = 0; x < W; ++x) {
      const std::size_t i = Base + x;
      std::uint32_t Rv, Gv, Bv;
      switch (Hd.Mode) {
        case ModeRgb:
          Rv = Planes[i];
          Gv = Planes[Plane + i];
          Bv = Planes[2 * Plane + i];
          break;
        case ModeIndexed: {
          const std::uint8_t Ix = Planes[i];
          Rv = Palette[Ix];
          Gv = Palette[256 + Ix];
          Bv = Palette[512 + Ix];
          break;
        }
        case ModeCmyk: {
          // Stored inverted: 255 is no ink.
          const std::uint32_t K = Planes[3 * Plane + i];
          Rv = Planes[i] * K / 255;
          Gv = Planes[Plane + i] * K / 255;
          Bv = Planes[2 * Plane + i] * K / 255;
          break;
        }
        default:
          Rv = Gv = Bv = Planes[i];
          break;
      }
      const std::uint32_t A = AlphaChannel >= 0 ? Planes[static_cast<std::size_t>(AlphaChannel) * Plane + i] : 255;
      Out[x] = PackPremultiplied(Rv, Gv, Bv, A);
    }
  }
  return true;
}

bool PsdImageSize(TByteSource& Src, int& W, int& H) {
  std::uint8_t D[26];
  TPsdHeader Hd;
  if (!Src.ReadExact(0, D, sizeof D) || !ReadHeader(D, Hd)) return false;
  W = Hd.W;
  H = Hd.H;
  return true;
}
