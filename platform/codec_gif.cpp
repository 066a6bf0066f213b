// GIF through giflib. Reading takes the first image of the file, placed on
// the logical screen over transparency. Writing picks a palette: the
// picture's own colours when they fit, otherwise a median-cut palette.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "codecs.h"
#include "vg_bitmap.h"

namespace {

int GifRead(GifFileType* G, GifByteType* Buf, int N) {
  if (N <= 0) return 0;
  return static_cast<int>(static_cast<TSourceReader*>(G->UserData)->Read(Buf, static_cast<std::size_t>(N)));
}

int GifWrite(GifFileType* G, const GifByteType* Buf, int N) {
  auto* Out = static_cast<std::vector<std::uint8_t>*>(G->UserData);
  Out->insert(Out->end(), Buf, Buf + N);
  return N;
}

struct TGifReader {
  GifFileType* G = nullptr;
  ~TGifReader() {
    int Err = 0;
    if (G) DGifCloseFile(G, &Err);
  }
};

// LZW's best case: a code of at least 9 bits for a string of at most 4096
// pixels. So a frame of N pixels needs at least N / 4096 bytes of data.
constexpr std::uint64_t kLzwMaxRatio = 4096;

// Reads up to the first image descriptor, skipping extensions; Transparent
// gets the transparent colour of a graphic control block before it.
bool SeekFirstImage(GifFileType* G, int& Transparent) {
  Transparent = -1;
  for (;;) {
    GifRecordType Type;
    if (DGifGetRecordType(G, &Type) != GIF_OK) return false;
    if (Type == TERMINATE_RECORD_TYPE) return false;  // no image at all
    if (Type == EXTENSION_RECORD_TYPE) {
      int Code = 0;
      GifByteType* Ext = nullptr;
      if (DGifGetExtension(G, &Code, &Ext) != GIF_OK) return false;
      if (Code == GRAPHICS_EXT_FUNC_CODE && Ext && Ext[0] >= 4) {
        GraphicsControlBlock Gcb;
        if (DGifExtensionToGCB(Ext[0], Ext + 1, &Gcb) == GIF_OK) Transparent = Gcb.TransparentColor;
      }
      while (Ext) {
        if (DGifGetExtensionNext(G, &Ext) != GIF_OK) return false;
      }
      continue;
    }
    if (Type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(G) != GIF_OK) return false;
    return G->Image.Width > 0 && G->Image.Height > 0;
  }
}

// The picture's rectangle on the logical screen: the whole screen when the
// file is large enough to hold that much, otherwise only the part of the
// screen that the first frame covers (a few bytes may claim a screen of
// 65535 x 65535 around a frame of one pixel).
bool PictureRect(const GifFileType* G, std::uint64_t FileSize, int& X0, int& Y0, int& W, int& H) {
  const std::int64_t SW = G->SWidth, SH = G->SHeight;
  if (SW <= 0 || SH <= 0) return false;
  if (FileSize >= static_cast<std::uint64_t>(SW * SH) / kLzwMaxRatio) {
    X0 = Y0 = 0;
    W = static_cast<int>(SW);
    H = static_cast<int>(SH);
    return true;
  }
  const GifImageDesc& D = G->Image;
  const std::int64_t L = std::min<std::int64_t>(D.Left, SW), T = std::min<std::int64_t>(D.Top, SH);
  const std::int64_t R = std::min<std::int64_t>(std::int64_t(D.Left) + D.Width, SW);
  const std::int64_t Bm = std::min<std::int64_t>(std::int64_t(D.Top) + D.Height, SH);
  if (R <= L || Bm <= T) return false;
  X0 = static_cast<int>(L);
  Y0 = static_cast<int>(T);
  W = static_cast<int>(R - L);
  H = static_cast<int>(Bm - T);
  return true;
}

bool ReadFirstImage(GifFileType* G, const TSourceReader& In, std::uint64_t FileSize, TvgBitmap& B) {
  int Transparent = -1;
  if (!SeekFirstImage(G, Transparent)) return false;
  const GifImageDesc& D = G->Image;
  const ColorMapObject* Map = D.ColorMap ? D.ColorMap : G->SColorMap;
  if (!Map || D.Width <= 0 || D.Height <= 0 || D.Width > 65535 || D.Height > 65535) return false;
  int X0 = 0, Y0 = 0, PW = 0, PH = 0;
  if (!PictureRect(G, FileSize, X0, Y0, PW, PH) || !ImageSizeAllowed(PW, PH)) return false;
  // No picture before the frame's data can cover it.
  if (!DataCanCover(In.Left(), static_cast<std::uint64_t>(D.Width) * D.Height, kLzwMaxRatio)) return false;
  std::array<std::uint32_t, 256> Pal{};
  for (int i = 0; i < Map->ColorCount && i < 256; ++i) {
    const GifColorType& C = Map->Colors[i];
    Pal[i] = C.Red | C.Green << 8 | C.Blue << 16 | 0xFF000000u;
  }
  if (Transparent >= 0 && Transparent < 256) Pal[Transparent] = 0;
  B.SetSize(PW, PH);
  B.Clear(0);
  std::vector<GifPixelType> Line(static_cast<std::size_t>(D.Width));
  static const int Start[4] = {0, 4, 2, 1}, Step[4] = {8, 8, 4, 2};
  const int Passes = D.Interlace ? 4 : 1;
  for (int p = 0; p < Passes; ++p) {
    for (int r = D.Interlace ? Start[p] : 0; r < D.Height; r += D.Interlace ? Step[p] : 1) {
      if (DGifGetLine(G, Line.data(), D.Width) != GIF_OK) return false;
      std::uint32_t* Row = B.ScanLine(D.Top + r - Y0);
      if (!Row) continue;  // rows outside the picture are dropped
      for (int x = 0; x < D.Width; ++x) {
        const int X = D.Left + x - X0;
        if (X < 0) continue;
        if (X >= PW) break;
        Row[X] = Pal[Line[x]];
      }
    }
  }
  return true;
}

// Reading through a byte source, for the size probe.
struct TGifSourceIn {
  TByteSource* Src;
  std::uint64_t Pos;
};

int GifSourceRead(GifFileType* G, GifByteType* Buf, int N) {
  auto* In = static_cast<TGifSourceIn*>(G->UserData);
  if (N <= 0) return 0;
  const std::size_t Got = In->Src->ReadAt(In->Pos, Buf, static_cast<std::size_t>(N));
  In->Pos += Got;
  return static_cast<int>(Got);
}

// Median cut over a 5-bit-per-channel histogram.
struct TBox {
  std::vector<int> Bins;
  int Lo[3], Hi[3];
  std::uint64_t Count;
};

int Chan(int Bin, int c) { return (Bin >> (10 - 5 * c)) & 31; }

void Measure(TBox& Box, const std::vector<std::uint32_t>& Counts) {
  for (int c = 0; c < 3; ++c) {
    Box.Lo[c] = 31;
    Box.Hi[c] = 0;
  }
  Box.Count = 0;
  for (int b : Box.Bins) {
    for (int c = 0; c < 3; ++c) {
      Box.Lo[c] = std::min(Box.Lo[c], Chan(b, c));
      Box.Hi[c] = std::max(Box.Hi[c], Chan(b, c));
    }
    Box.Count += Counts[b];
  }
}

std::vector<std::uint32_t> MedianCutPalette(const std::vector<std::uint32_t>& Counts,
                                            const std::vector<std::array<std::uint64_t, 3>>& Sums,
                                            int MaxColors) {
  std::vector<TBox> Boxes(1);
  for (int b = 0; b < 32768; ++b)
    if (Counts[b]) Boxes[0].Bins.push_back(b);
  Measure(Boxes[0], Counts);
  while (static_cast<int>(Boxes.size()) < MaxColors) {
    // The box with the widest side, weighted by how many pixels it holds.
    int Pick = -1;
    double Best = 0;
    for (std::size_t i = 0; i < Boxes.size(); ++i) {
      if (Boxes[i].Bins.size() < 2) continue;
      const int Side = std::max({Boxes[i].Hi[0] - Boxes[i].Lo[0], Boxes[i].Hi[1] - Boxes[i].Lo[1],
                                 Boxes[i].Hi[2] - Boxes[i].Lo[2]});
      const double Score = static_cast<double>(Side) * static_cast<double>(Boxes[i].Count);
      if (Score > Best) {
        Best = Score;
        Pick = static_cast<int>(i);
      }
    }
    if (Pick < 0) break;
    TBox& Box = Boxes[Pick];
    int Axis = 0;
    for (int c = 1; c < 3; ++c)
      if (Box.Hi[c] - Box.Lo[c] > Box.Hi[Axis] - Box.Lo[Axis]) Axis = c;
    std::sort(Box.Bins.begin(), Box.Bins.end(),
              [Axis](int A, int B) { return Chan(A, Axis) < Chan(B, Axis) || (Chan(A, Axis) == Chan(B, Axis) && A < B); });
    std::uint64_t Half = Box.Count / 2, Acc = 0;
    std::size_t Cut = 1;
    for (std::size_t i = 0; i + 1 < Box.Bins.size(); ++i) {
      Acc += Counts[Box.Bins[i]];
      Cut = i + 1;
      if (Acc >= Half) break;
    }
    TBox Other;
    Other.Bins.assign(Box.Bins.begin() + static_cast<std::ptrdiff_t>(Cut), Box.Bins.end());
    Box.Bins.resize(Cut);
    Measure(Box, Counts);
    Measure(Other, Counts);
    Boxes.push_back(std::move(Other));
  }
  std::vector<std::uint32_t> Pal;
  for (const TBox& Box : Boxes) {
    std::uint64_t S[3] = {0, 0, 0}, N = 0;
    for (int b : Box.Bins) {
      for (int c = 0; c < 3; ++c) S[c] += Sums[b][c];
      N += Counts[b];
    }
    if (N == 0) continue;
    std::uint32_t C = 0;
    for (int c = 0; c < 3; ++c) C |= static_cast<std::uint32_t>((S[c] + N / 2) / N) << (8 * c);
    Pal.push_back(C);
  }
  return Pal;
}

int Nearest(const std::vector<std::uint32_t>& Pal, int R, int G, int B) {
  int Best = 0;
  long BestD = -1;
  for (std::size_t i = 0; i < Pal.size(); ++i) {
    const long dr = static_cast<long>(Pal[i] & 0xFF) - R, dg = static_cast<long>((Pal[i] >> 8) & 0xFF) - G,
               db = static_cast<long>((Pal[i] >> 16) & 0xFF) - B;
    const long D = dr * dr + dg * dg + db * db;
    if (BestD < 0 || D < BestD) {
      BestD = D;
      Best = static_cast<int>(i);
    }
  }
  return Best;
}

}  // namespace

bool DecodeGif(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B, const TDecodeHint& Hint) {
  if (!Data) return false;
  TMemorySource Src(Data, Size);
  return DecodeGif(Src, B, Hint);
}

bool DecodeGif(TByteSource& Src, TvgBitmap& B, const TDecodeHint& Hint) {
  TSourceReader In(Src);
  int Err = 0;
  TGifReader R;
  R.G = DGifOpen(&In, GifRead, &Err);
  if (!R.G) return false;
  return ReadFirstImage(R.G, In, Hint.FileSize ? Hint.FileSize : Src.Size(), B);
}

namespace {

// Bytes of a source one at a time, read in pieces.
class TByteWalk {
 public:
  explicit TByteWalk(TByteSource& Src) : FSrc(Src), FBuf(std::size_t(1) << 16) {}
  bool At(std::uint64_t Pos, std::uint8_t& V) {
    if (Pos < FStart || Pos - FStart >= FLen) {
      FStart = Pos;
      FLen = FSrc.ReadAt(Pos, FBuf.data(), FBuf.size());
      if (FLen == 0) return false;
    }
    V = FBuf[static_cast<std::size_t>(Pos - FStart)];
    return true;
  }

 private:
  TByteSource& FSrc;
  std::vector<std::uint8_t> FBuf;
  std::uint64_t FStart = 0;
  std::size_t FLen = 0;
};

// The bytes of a colour table that a packed flags byte announces.
std::uint64_t ColourTableBytes(std::uint8_t Flags) { return Flags & 0x80 ? std::uint64_t(3) << ((Flags & 7) + 1) : 0; }

}  // namespace

bool GifFirstImageEnd(TByteSource& Src, std::uint64_t& End) {
  TByteWalk W(Src);
  std::uint8_t V = 0;
  if (!W.At(10, V)) return false;
  std::uint64_t Pos = 13 + ColourTableBytes(V);  // signature, screen, global colours
  // Data blocks from Pos up to and including the empty one that closes them.
  auto SkipBlocks = [&] {
    for (;;) {
      if (!W.At(Pos++, V)) return false;
      if (V == 0) return true;
      Pos += V;
    }
  };
  for (;;) {
    if (!W.At(Pos, V)) return false;
    if (V == 0x21) {  // an extension: its label, then its blocks
      Pos += 2;
      if (!SkipBlocks()) return false;
      continue;
    }
    if (V != 0x2C) return false;  // the end of the file, or a record no reader takes
    if (!W.At(Pos + 9, V)) return false;
    Pos += 10 + ColourTableBytes(V) + 1;  // descriptor, local colours, code size
    if (!SkipBlocks()) return false;
    End = Pos;
    return true;
  }
}

bool GifImageSize(TByteSource& Src, int& W, int& H) {
  std::uint8_t Buf[10];
  if (!Src.ReadExact(0, Buf, sizeof Buf) || std::memcmp(Buf, "GIF", 3) != 0) return false;
  const std::int64_t SW = GetU16LE(Buf + 6), SH = GetU16LE(Buf + 8);
  if (SW <= 0 || SH <= 0) return false;
  if (Src.Size() >= static_cast<std::uint64_t>(SW * SH) / kLzwMaxRatio) {
    W = static_cast<int>(SW);
    H = static_cast<int>(SH);
    return true;
  }
  // A small file on a large screen: the first frame decides, as when reading.
  TGifSourceIn In{&Src, 0};
  int Err = 0;
  TGifReader R;
  R.G = DGifOpen(&In, GifSourceRead, &Err);
  int Transparent = -1, X0 = 0, Y0 = 0;
  if (R.G && SeekFirstImage(R.G, Transparent) && PictureRect(R.G, Src.Size(), X0, Y0, W, H)) return true;
  // No frame to be found: the header's answer (such a file does not load).
  W = static_cast<int>(SW);
  H = static_cast<int>(SH);
  return true;
}

bool EncodeGif(const TvgBitmap& B, std::vector<std::uint8_t>& Out) {
  const int W = B.Width(), H = B.Height();
  if (W > 65535 || H > 65535) return false;
  const std::uint32_t* P = B.Bits();
  const std::size_t N = static_cast<std::size_t>(B.PixelCount());
  // GIF transparency is all or nothing: a pixel less than half covered is
  // left out, any other is written opaque in its straight colour.
  std::vector<std::uint32_t> Straight(N);
  bool HasTransparent = false;
  for (std::size_t i = 0; i < N; ++i) {
    if ((P[i] >> 24) < 128) {
      HasTransparent = true;
      Straight[i] = 0;
    } else {
      Straight[i] = UnpremultiplyForFile(P[i]) | 0xFF000000u;
    }
  }
  const int MaxColors = HasTransparent ? 255 : 256;
  std::vector<std::uint32_t> Pal;
  std::vector<std::uint8_t> Index(N);
  // The picture's own colours when there are few enough of them.
  std::unordered_map<std::uint32_t, std::uint8_t> Exact;
  bool Fits = true;
  for (std::size_t i = 0; i < N && Fits; ++i) {
    if (Straight[i] == 0) continue;
    const std::uint32_t C = Straight[i] & 0xFFFFFFu;
    if (Exact.count(C)) continue;
    if (static_cast<int>(Exact.size()) == MaxColors) {
      Fits = false;
      break;
    }
    Exact.emplace(C, static_cast<std::uint8_t>(Exact.size()));
    Pal.push_back(C);
  }
  if (Fits) {
    for (std::size_t i = 0; i < N; ++i)
      Index[i] = Straight[i] == 0 ? 0 : Exact[Straight[i] & 0xFFFFFFu];
  } else {
    std::vector<std::uint32_t> Counts(32768, 0);
    std::vector<std::array<std::uint64_t, 3>> Sums(32768, {0, 0, 0});
    auto BinOf = [](std::uint32_t C) {
      return static_cast<int>(((C & 0xFF) >> 3) << 10 | (((C >> 8) & 0xFF) >> 3) << 5 | ((C >> 16) & 0xFF) >> 3);
    };
    for (std::size_t i = 0; i < N; ++i) {
      if (Straight[i] == 0) continue;
      const int b = BinOf(Straight[i]);
      ++Counts[b];
      for (int c = 0; c < 3; ++c) Sums[b][c] += (Straight[i] >> (8 * c)) & 0xFF;
    }
    Pal = MedianCutPalette(Counts, Sums, MaxColors);
    // Each used bin maps to the palette entry nearest to its mean colour.
    std::vector<std::uint8_t> BinIndex(32768, 0);
    for (int b = 0; b < 32768; ++b) {
      if (!Counts[b]) continue;
      const std::uint64_t n = Counts[b];
      BinIndex[b] = static_cast<std::uint8_t>(Nearest(Pal, static_cast<int>(Sums[b][0] / n),
                                                      static_cast<int>(Sums[b][1] / n),
                                                      static_cast<int>(Sums[b][2] / n)));
    }
    for (std::size_t i = 0; i < N; ++i) Index[i] = Straight[i] == 0 ? 0 : BinIndex[BinOf(Straight[i])];
  }
  int TransparentIndex = -1;
  if (HasTransparent) {
    TransparentIndex = static_cast<int>(Pal.size());
    Pal.push_back(0);
    for (std::size_t i = 0; i < N; ++i)
      if (Straight[i] == 0) Index[i] = static_cast<std::uint8_t>(TransparentIndex);
  }
  int Bits = 1;
  while ((1 << Bits) < static_cast<int>(Pal.size())) ++Bits;
  std::vector<GifColorType> Colors(static_cast<std::size_t>(1) << Bits, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < Pal.size(); ++i)
    Colors[i] = GifColorType{static_cast<GifByteType>(Pal[i] & 0xFF), static_cast<GifByteType>((Pal[i] >> 8) & 0xFF),
                             static_cast<GifByteType>((Pal[i] >> 16) & 0xFF)};
  Out.clear();
  int Err = 0;
  GifFileType* G = EGifOpen(&Out, GifWrite, &Err);
  if (!G) return false;
  ColorMapObject* Map = GifMakeMapObject(1 << Bits, Colors.data());
  bool Ok = Map != nullptr;
  EGifSetGifVersion(G, true);
  Ok = Ok && EGifPutScreenDesc(G, W, H, Bits, 0, Map) == GIF_OK;
  if (Ok && TransparentIndex >= 0) {
    GraphicsControlBlock Gcb{};
    Gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    Gcb.UserInputFlag = false;
    Gcb.DelayTime = 0;
    Gcb.TransparentColor = TransparentIndex;
    GifByteType Ext[4];
    const std::size_t Len = EGifGCBToExtension(&Gcb, Ext);
    Ok = EGifPutExtension(G, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(Len), Ext) == GIF_OK;
  }
  Ok = Ok && EGifPutImageDesc(G, 0, 0, W, H, false, nullptr) == GIF_OK;
  for (int y = 0; Ok && y < H; ++y)
    Ok = EGifPutLine(G, Index.data() + static_cast<std::size_t>(y) * W, W) == GIF_OK;
  if (EGifCloseFile(G, &Err) != GIF_OK) Ok = false;
  GifFreeMapObject(Map);
  return Ok;
}
