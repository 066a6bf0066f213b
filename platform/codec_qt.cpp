// BMP and ICNS read through Qt's image readers; BMP written by our own
// writer (24 bits for opaque pictures, 32 bits with an alpha mask otherwise).
#include <QIODevice>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "codecs.h"
#include "vg_bitmap.h"
#include "vg_threadstart.h"

namespace {

// A byte source as a read-only device for Qt's readers, which take the
// bytes as they decode.
class TSourceDevice : public QIODevice {
 public:
  explicit TSourceDevice(TByteSource& Src) : FSrc(Src) {}
  bool isSequential() const override { return false; }
  qint64 size() const override { return static_cast<qint64>(FSrc.Size()); }
  bool seek(qint64 Pos) override {
    if (Pos < 0 || !QIODevice::seek(Pos)) return false;
    FPos = static_cast<std::uint64_t>(Pos);
    return true;
  }

 protected:
  qint64 readData(char* Data, qint64 MaxSize) override {
    if (MaxSize <= 0) return 0;
    const std::size_t Got = FSrc.ReadAt(FPos, Data, static_cast<std::size_t>(MaxSize));
    FPos += Got;
    return static_cast<qint64>(Got);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  TByteSource& FSrc;
  std::uint64_t FPos = 0;
};

bool DecodeWithQt(TByteSource& Src, const char* Format, TvgBitmap& B) {
  if (Src.Size() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
  TSourceDevice Device(Src);
  if (!Device.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
  QImageReader Reader(&Device, Format);
  Reader.setAutoTransform(false);
  const QSize Claimed = Reader.size();
  if (Claimed.isValid() && !ImageSizeAllowed(Claimed.width(), Claimed.height())) return false;
  QImage Img;
  if (!Reader.read(&Img) || Img.isNull()) return false;
  if (!ImageSizeAllowed(Img.width(), Img.height())) return false;
  RunQtDrawing([&] { Img = Img.convertToFormat(QImage::Format_RGBA8888); });  // straight colours, R G B A bytes
  if (Img.isNull()) return false;
  const int W = Img.width(), H = Img.height();
  B.SetSize(W, H);
  for (int y = 0; y < H; ++y) {
    std::uint32_t* Row = B.ScanLine(y);
    std::memcpy(Row, Img.constScanLine(y), static_cast<std::size_t>(W) * 4);
    PremultiplyPixels(Row, static_cast<std::size_t>(W));
  }
  return true;
}

void PutU16(std::uint8_t* P, std::uint32_t V) {
  P[0] = static_cast<std::uint8_t>(V);
  P[1] = static_cast<std::uint8_t>(V >> 8);
}
void PutU32(std::uint8_t* P, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<std::uint8_t>(V >> (8 * i));
}

}  // namespace

bool DecodeBmp(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B) {
  if (!Data) return false;
  TMemorySource Src(Data, Size);
  return DecodeBmp(Src, B);
}

bool DecodeBmp(TByteSource& Src, TvgBitmap& B) {
  // Qt's reader fills in whatever rows a short file lacks; an uncompressed
  // file must hold every row it announces.
  const std::uint64_t Size = Src.Size();
  std::uint8_t Data[34];
  if (Size < 30 || !Src.ReadExact(0, Data, Size < 34 ? 30 : 34) || Data[0] != 'B' || Data[1] != 'M') return false;
  const std::uint32_t Offset = GetU32LE(Data + 10), InfoSize = GetU32LE(Data + 14);
  std::int64_t W, H;
  int Bpp;
  std::uint32_t Compression = 0;
  if (InfoSize == 12) {
    W = GetU16LE(Data + 18);
    H = GetU16LE(Data + 20);
    Bpp = GetU16LE(Data + 24);
  } else {
    if (Size < 34) return false;
    W = static_cast<std::int32_t>(GetU32LE(Data + 18));
    H = std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(GetU32LE(Data + 22))));
    Bpp = GetU16LE(Data + 28);
    Compression = GetU32LE(Data + 30);
  }
  if (!ImageSizeAllowed(W, H)) return false;
  if (Compression == 0 || Compression == 3 || Compression == 6) {
    const std::uint64_t Stride = ((static_cast<std::uint64_t>(W) * Bpp + 31) / 32) * 4;
    if (static_cast<std::uint64_t>(Offset) + Stride * static_cast<std::uint64_t>(H) > Size) return false;
  } else if (Compression == 1 || Compression == 2) {
    // Run-length rows each end with a two-byte end-of-line code: no picture
    // before the data can cover its rows.
    if (Offset > Size || (Size - Offset) < 2 * static_cast<std::uint64_t>(H)) return false;
  }
  return DecodeWithQt(Src, "bmp", B);
}

bool BmpImageSize(TByteSource& Src, int& W, int& H) {
  std::uint8_t Hd[26];
  if (!Src.ReadExact(0, Hd, 18) || Hd[0] != 'B' || Hd[1] != 'M') return false;
  const std::uint32_t InfoSize = GetU32LE(Hd + 14);
  if (InfoSize == 12) {  // OS/2 core header: 16-bit sizes
    if (!Src.ReadExact(18, Hd + 18, 4)) return false;
    W = GetU16LE(Hd + 18);
    H = GetU16LE(Hd + 20);
  } else if (InfoSize >= 16) {
    if (!Src.ReadExact(18, Hd + 18, 8)) return false;
    const std::int32_t SW = static_cast<std::int32_t>(GetU32LE(Hd + 18));
    const std::int32_t SH = static_cast<std::int32_t>(GetU32LE(Hd + 22));
    if (SW <= 0 || SH == 0 || SH == INT32_MIN) return false;
    W = SW;
    H = SH < 0 ? -SH : SH;  // negative: rows stored top-down
  } else {
    return false;
  }
  return W > 0 && H > 0;
}

bool EncodeBmp(const TvgBitmap& B, std::vector<std::uint8_t>& Out) {
  const int W = B.Width(), H = B.Height();
  const bool Alpha = BitmapHasAlpha(B);
  const std::uint32_t InfoSize = Alpha ? 108 : 40;
  const std::uint64_t Stride = Alpha ? static_cast<std::uint64_t>(W) * 4 : (static_cast<std::uint64_t>(W) * 3 + 3) & ~3ull;
  const std::uint64_t ImageSize = Stride * static_cast<std::uint64_t>(H);
  const std::uint64_t Offset = 14 + InfoSize;
  if (Offset + ImageSize > 0xFFFFFFFFull) return false;
  Out.assign(static_cast<std::size_t>(Offset + ImageSize), 0);
  std::uint8_t* P = Out.data();
  P[0] = 'B';
  P[1] = 'M';
  PutU32(P + 2, static_cast<std::uint32_t>(Offset + ImageSize));
  PutU32(P + 10, static_cast<std::uint32_t>(Offset));
  std::uint8_t* I = P + 14;
  PutU32(I + 0, InfoSize);
  PutU32(I + 4, static_cast<std::uint32_t>(W));
  PutU32(I + 8, static_cast<std::uint32_t>(H));  // positive: bottom-up rows
  PutU16(I + 12, 1);
  PutU16(I + 14, Alpha ? 32 : 24);
  PutU32(I + 16, Alpha ? 3 : 0);  // BI_BITFIELDS : BI_RGB
  PutU32(I + 20, static_cast<std::uint32_t>(ImageSize));
  PutU32(I + 24, 2835);  // 72 dpi
  PutU32(I + 28, 2835);
  if (Alpha) {
    PutU32(I + 40, 0x00FF0000u);  // red
    PutU32(I + 44, 0x0000FF00u);  // green
    PutU32(I + 48, 0x000000FFu);  // blue
    PutU32(I + 52, 0xFF000000u);  // alpha
    PutU32(I + 56, 0x73524742u);  // 'sRGB'
  }
  std::vector<std::uint8_t> Straight(static_cast<std::size_t>(W) * 4);
  for (int y = 0; y < H; ++y) {
    std::uint8_t* Dst = P + Offset + static_cast<std::uint64_t>(H - 1 - y) * Stride;
    const auto* Src = reinterpret_cast<const std::uint8_t*>(B.ScanLine(y));
    if (Alpha) {
      UnpremultiplyRow(B.ScanLine(y), Straight.data(), W);
      Src = Straight.data();
    }
    for (int x = 0; x < W; ++x) {
      Dst[0] = Src[4 * x + 2];
      Dst[1] = Src[4 * x + 1];
      Dst[2] = Src[4 * x + 0];
      if (Alpha) {
        Dst[3] = Src[4 * x + 3];
        Dst += 4;
      } else {
        Dst += 3;
      }
    }
  }
  return true;
}

namespace {

struct TIcnsKind {
  char Type[5];
  int W, H;
};

// The icon types Qt's reader knows, with their sizes.
const TIcnsKind IcnsKinds[] = {
    {"is32", 16, 16},  {"il32", 32, 32},   {"ih32", 48, 48},   {"it32", 128, 128}, {"icp4", 16, 16},
    {"icp5", 32, 32},  {"icp6", 64, 64},   {"ic07", 128, 128}, {"ic08", 256, 256}, {"ic09", 512, 512},
    {"ic10", 1024, 1024}, {"ic11", 32, 32}, {"ic12", 64, 64},  {"ic13", 256, 256}, {"ic14", 512, 512},
    {"ic04", 16, 16},  {"ic05", 32, 32},   {"ICON", 32, 32},   {"ICN#", 32, 32},   {"icm#", 16, 12},
    {"icm4", 16, 12},  {"icm8", 16, 12},   {"ics#", 16, 16},   {"ics4", 16, 16},   {"ics8", 16, 16},
    {"icl4", 32, 32},  {"icl8", 32, 32},   {"ich#", 48, 48},   {"ich4", 48, 48},   {"ich8", 48, 48},
};

// The first icon of the entry table (masks and other entries skipped): where
// its data lies and of which type it is.
bool FirstIcon(TByteSource& Src, std::uint64_t& Offset, std::uint32_t& Length, const TIcnsKind*& Kind) {
  std::uint8_t Hd[8];
  if (!Src.ReadExact(0, Hd, 8) || std::memcmp(Hd, "icns", 4) != 0) return false;
  const std::uint64_t End = std::min<std::uint64_t>(Src.Size(), GetU32BE(Hd + 4));
  std::uint64_t Pos = 8;
  while (Pos + 8 <= End) {
    std::uint8_t E[8];
    if (!Src.ReadExact(Pos, E, 8)) return false;
    const std::uint32_t Len = GetU32BE(E + 4);
    if (Len < 8 || Pos + Len > End) return false;
    for (const TIcnsKind& K : IcnsKinds) {
      if (std::memcmp(E, K.Type, 4) != 0) continue;
      Offset = Pos + 8;
      Length = Len - 8;
      Kind = &K;
      return true;
    }
    Pos += Len;
  }
  return false;
}

}  // namespace

bool DecodeIcns(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B) {
  if (!Data) return false;
  TMemorySource Src(Data, Size);
  return DecodeIcns(Src, B);
}

bool DecodeIcns(TByteSource& Src, TvgBitmap& B) {
  // Icons stored as PNG or JPEG 2000 go through our own readers; the older
  // packed icon types through Qt's plugin.
  std::uint64_t Off = 0;
  std::uint32_t Len = 0;
  const TIcnsKind* Kind = nullptr;
  if (!FirstIcon(Src, Off, Len, Kind)) return false;
  TWindowSource Icon(Src, Off, Len);
  std::uint8_t Sig[12];
  const TImageFormat F = DetectImageFormat(Sig, Icon.ReadAt(0, Sig, sizeof Sig));
  switch (F) {
    case TImageFormat::Png: return DecodePng(Icon, B);
    case TImageFormat::Jp2:
    case TImageFormat::J2k: {
      // The JPEG 2000 reader takes its bytes in one block.
      const bool Codestream = F == TImageFormat::J2k;
      if (const std::uint8_t* InMemory = Icon.Bytes()) return DecodeJp2(InMemory, Len, Codestream, B, TDecodeHint{});
      std::unique_ptr<std::uint8_t[]> Bytes(new std::uint8_t[Len ? Len : 1]);
      if (!Icon.ReadExact(0, Bytes.get(), Len)) return false;
      return DecodeJp2(Bytes.get(), Len, Codestream, B, TDecodeHint{});
    }
    default: break;
  }
  // ic07 and up hold only PNG or JPEG 2000; a file whose length field
  // disagrees with its size is damaged. Neither goes to Qt's reader.
  if (std::memcmp(Kind->Type, "ic", 2) == 0 && Kind->Type[2] >= '0' && Kind->Type[2] <= '9' &&
      std::memcmp(Kind->Type, "ic04", 4) != 0 && std::memcmp(Kind->Type, "ic05", 4) != 0)
    return false;
  std::uint8_t Head[8];
  if (!Src.ReadExact(0, Head, sizeof Head) || GetU32BE(Head + 4) != Src.Size()) return false;
  return DecodeWithQt(Src, "icns", B);
}

bool IcnsImageSize(TByteSource& Src, int& W, int& H) {
  std::uint64_t Off = 0;
  std::uint32_t Len = 0;
  const TIcnsKind* Kind = nullptr;
  if (!FirstIcon(Src, Off, Len, Kind)) return false;
  std::uint8_t Sig[12];
  const std::size_t Got = Src.ReadAt(Off, Sig, std::min<std::size_t>(sizeof Sig, Len));
  const TImageFormat F = DetectImageFormat(Sig, Got);
  if (F == TImageFormat::Png || F == TImageFormat::Jp2 || F == TImageFormat::J2k) {
    // The embedded picture's own header answers, read in place: the icon
    // may be as large as the file.
    TWindowSource Inner(Src, Off, Len);
    if (F == TImageFormat::Png) return PngImageSize(Inner, W, H);
    return Jp2ImageSize(Inner, F == TImageFormat::J2k, W, H);
  }
  W = Kind->W;
  H = Kind->H;
  return true;
}
