// TIFF through libtiff, on memory and on header-only byte sources. The
// first directory is the picture; its orientation tag is not applied.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "codecs.h"
#include "colour_profile.h"
#include "vg_bitmap.h"
#include "vg_stop.h"

namespace {

// Rows decoded at least between two looks at whether the load is still
// wanted.
constexpr std::uint32_t kStopRows = 16;

// Errors are remembered (a reader that reported one has no trustworthy
// picture, even where libtiff carries on); nothing is printed.
int ErrorHandler(TIFF*, void* User, const char*, const char*, va_list) {
  if (User) *static_cast<bool*>(User) = true;
  return 1;
}
int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Read-only stream over a byte source (a memory block or a file).
struct TTiffIn {
  TByteSource* Src;
  std::uint64_t Pos;
  const std::uint8_t* Mapped;  // the whole block when it is in memory
};

tmsize_t InRead(thandle_t H, void* Buf, tmsize_t N) {
  auto* In = static_cast<TTiffIn*>(H);
  if (N <= 0) return 0;
  const std::size_t Got = In->Src->ReadAt(In->Pos, Buf, static_cast<std::size_t>(N));
  In->Pos += Got;
  return static_cast<tmsize_t>(Got);
}
tmsize_t InWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t InSeek(thandle_t H, toff_t Off, int Whence) {
  auto* In = static_cast<TTiffIn*>(H);
  std::uint64_t Base = 0;
  if (Whence == SEEK_CUR) Base = In->Pos;
  else if (Whence == SEEK_END) Base = In->Src->Size();
  In->Pos = Base + Off;
  return In->Pos;
}
int InClose(thandle_t) { return 0; }
toff_t InSize(thandle_t H) { return static_cast<TTiffIn*>(H)->Src->Size(); }
int InMap(thandle_t H, void** Base, toff_t* Size) {
  auto* In = static_cast<TTiffIn*>(H);
  if (!In->Mapped) return 0;
  *Base = const_cast<std::uint8_t*>(In->Mapped);
  *Size = In->Src->Size();
  return 1;
}
void InUnmap(thandle_t, void*, toff_t) {}

struct TTiffOut {
  std::vector<std::uint8_t>* Data;
  std::uint64_t Pos;
};

tmsize_t OutRead(thandle_t H, void* Buf, tmsize_t N) {
  auto* O = static_cast<TTiffOut*>(H);
  if (N <= 0 || O->Pos >= O->Data->size()) return 0;
  const std::size_t C = std::min<std::size_t>(static_cast<std::size_t>(N), O->Data->size() - O->Pos);
  std::memcpy(Buf, O->Data->data() + O->Pos, C);
  O->Pos += C;
  return static_cast<tmsize_t>(C);
}
tmsize_t OutWrite(thandle_t H, void* Buf, tmsize_t N) {
  auto* O = static_cast<TTiffOut*>(H);
  if (N < 0) return -1;
  const std::size_t End = O->Pos + static_cast<std::size_t>(N);
  if (End > O->Data->size()) O->Data->resize(End);
  std::memcpy(O->Data->data() + O->Pos, Buf, static_cast<std::size_t>(N));
  O->Pos = End;
  return N;
}
toff_t OutSeek(thandle_t H, toff_t Off, int Whence) {
  auto* O = static_cast<TTiffOut*>(H);
  std::uint64_t Base = 0;
  if (Whence == SEEK_CUR) Base = O->Pos;
  else if (Whence == SEEK_END) Base = O->Data->size();
  O->Pos = Base + Off;
  return O->Pos;
}
toff_t OutSize(thandle_t H) { return static_cast<TTiffOut*>(H)->Data->size(); }
int NoMap(thandle_t, void**, toff_t*) { return 0; }

struct TTiffOptions {
  TIFFOpenOptions* O;
  bool Failed = false;
  TTiffOptions() : O(TIFFOpenOptionsAlloc()) {
    TIFFOpenOptionsSetErrorHandlerExtR(O, ErrorHandler, &Failed);
    TIFFOpenOptionsSetWarningHandlerExtR(O, WarningHandler, nullptr);
    // The largest buffer a picture within our limits needs, and no more.
    TIFFOpenOptionsSetMaxSingleMemAlloc(O, static_cast<tmsize_t>(DecodeBudget(kMaxImagePixels, 1)));
  }
  ~TTiffOptions() { TIFFOpenOptionsFree(O); }
  TTiffOptions(const TTiffOptions&) = delete;
  TTiffOptions& operator=(const TTiffOptions&) = delete;
};

struct TTiffHandle {
  TIFF* T;
  explicit TTiffHandle(TIFF* A) : T(A) {}
  ~TTiffHandle() {
    if (T) TIFFClose(T);
  }
  TTiffHandle(const TTiffHandle&) = delete;
  TTiffHandle& operator=(const TTiffHandle&) = delete;
};

// The best compression each scheme can reach, to tell whether a file's
// strips can hold the picture it claims. Schemes without a small bound
// (fax, ZSTD, LZMA, ...) get a generous one.
std::uint64_t MaxRatio(std::uint16_t Compression) {
  switch (Compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;           // 128 bytes from a two-byte run
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return 1032;    // 258 bytes from two bits
    case COMPRESSION_LZW: return 4096;              // a string of 4096 from a 9-bit code at best
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return 4096;            // one bit for a block of 8 x 8 samples
    default: return 65536;
  }
}

// No picture before the data can cover it: the strips or tiles that lie in
// the file must plausibly hold the picture's samples.
bool StripsCoverPicture(TIFF* T, std::uint64_t FileSize, std::uint32_t W, std::uint32_t H) {
  std::uint16_t Compression = COMPRESSION_NONE, Bps = 1, Spp = 1;
  TIFFGetFieldDefaulted(T, TIFFTAG_COMPRESSION, &Compression);
  TIFFGetFieldDefaulted(T, TIFFTAG_BITSPERSAMPLE, &Bps);
  TIFFGetFieldDefaulted(T, TIFFTAG_SAMPLESPERPIXEL, &Spp);
  const std::uint64_t Raw = (static_cast<std::uint64_t>(W) * Bps * Spp + 7) / 8 * H;
  const std::uint32_t N = TIFFIsTiled(T) ? TIFFNumberOfTiles(T) : TIFFNumberOfStrips(T);
  // Each strip's offset takes at least two bytes of the file.
  if (N == 0 || N / 2 > FileSize) return false;
  std::uint64_t InFile = 0;
  for (std::uint32_t i = 0; i < N; ++i) {
    int Err = 0;
    const std::uint64_t Off = TIFFGetStrileOffsetWithErr(T, i, &Err);
    if (Err) return false;
    const std::uint64_t Len = TIFFGetStrileByteCountWithErr(T, i, &Err);
    if (Err) return false;
    if (Off < FileSize) InFile += std::min(Len, FileSize - Off);
  }
  return DataCanCover(InFile, Raw, MaxRatio(Compression));
}

// CMYK of 8 bits a sample kept as the inks (C, M, Y, K bytes in each pixel,
// 0 for no ink) instead of libtiff's conversion, for the picture's profile to
// convert: interleaved samples and separate planes.
void PutInksContig(TIFFRGBAImage* Img, std::uint32_t* Cp, std::uint32_t, std::uint32_t, std::uint32_t W,
                   std::uint32_t H, std::int32_t FromSkew, std::int32_t ToSkew, unsigned char* Pp) {
  const int Samples = Img->samplesperpixel;
  for (; H > 0; --H, Cp += ToSkew, Pp += static_cast<std::ptrdiff_t>(FromSkew) * Samples)
    for (std::uint32_t x = 0; x < W; ++x, Pp += Samples) std::memcpy(Cp++, Pp, 4);
}
void PutInksSeparate(TIFFRGBAImage*, std::uint32_t* Cp, std::uint32_t, std::uint32_t, std::uint32_t W,
                     std::uint32_t H, std::int32_t FromSkew, std::int32_t ToSkew, unsigned char* C,
                     unsigned char* M, unsigned char* Y, unsigned char* K) {
  for (; H > 0; --H, Cp += ToSkew, C += FromSkew, M += FromSkew, Y += FromSkew, K += FromSkew)
    for (std::uint32_t x = 0; x < W; ++x) {
      const unsigned char Px[4] = {*C++, *M++, *Y++, *K++};
      std::memcpy(Cp++, Px, 4);
    }
}

// libtiff's own conversion of the inks, for a picture whose profile could not
// convert them after all.
void InksToRgba(std::uint8_t* P, std::size_t N) {
  for (std::size_t i = 0; i < N; ++i, P += 4) {
    const unsigned K = 255u - P[3];
    P[0] = static_cast<std::uint8_t>(K * (255u - P[0]) / 255);
    P[1] = static_cast<std::uint8_t>(K * (255u - P[1]) / 255);
    P[2] = static_cast<std::uint8_t>(K * (255u - P[2]) / 255);
    P[3] = 255;
  }
}

// The CMYK profile of a CMYK picture that libtiff would convert itself (8
// bits a sample), when it has one that converts; empty otherwise.
std::string CmykProfileOf(TIFF* T, const TIFFRGBAImage& Img) {
  if (Img.photometric != PHOTOMETRIC_SEPARATED || Img.bitspersample != 8 || Img.samplesperpixel < 4)
    return std::string();
  if (Img.isContig ? Img.put.contig == nullptr : Img.put.separate == nullptr) return std::string();
  std::uint32_t Count = 0;
  void* Data = nullptr;
  if (!TIFFGetField(T, TIFFTAG_ICCPROFILE, &Count, &Data) || !Data || Count == 0) return std::string();
  std::string Profile(static_cast<const char*>(Data), Count);
  std::uint8_t Probe[4] = {0, 0, 0, 0};
  return CmykToSrgb(Probe, 1, Profile, false) ? Profile : std::string();
}

TIFF* OpenIn(TTiffIn& In, const TTiffOptions& Opt) {
  return TIFFClientOpenExt("image", "r", &In, InRead, InWrite, InSeek, InClose, InSize, InMap,
                           InUnmap, Opt.O);
}

}  // namespace

bool DecodeTiff(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B) {
  TMemorySource Src(Data, Size);
  return DecodeTiff(Src, B);
}

bool DecodeTiff(TByteSource& Src, TvgBitmap& B) {
  // A block in memory is handed to libtiff whole; a file is read a strip
  // or tile at a time.
  TTiffIn In{&Src, 0, Src.Bytes()};
  const std::uint64_t Size = Src.Size();
  TTiffOptions Opt;
  TTiffHandle T(OpenIn(In, Opt));
  if (!T.T) return false;
  std::uint32_t W = 0, H = 0;
  if (!TIFFGetField(T.T, TIFFTAG_IMAGEWIDTH, &W) || !TIFFGetField(T.T, TIFFTAG_IMAGELENGTH, &H)) return false;
  if (!ImageSizeAllowed(W, H) || !StripsCoverPicture(T.T, Size, W, H)) return false;
  // libtiff premultiplies unassociated alpha with rounding; call it
  // associated so the colours come out straight, and premultiply ourselves.
  std::uint16_t NExtra = 0;
  std::uint16_t* Extra = nullptr;
  bool Straight = false;
  if (TIFFGetField(T.T, TIFFTAG_EXTRASAMPLES, &NExtra, &Extra) && NExtra > 0 &&
      Extra[0] == EXTRASAMPLE_UNASSALPHA) {
    std::vector<std::uint16_t> Types(Extra, Extra + NExtra);
    Types[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(T.T, TIFFTAG_EXTRASAMPLES, NExtra, Types.data());
    Straight = true;
  }
  char Msg[1024];
  if (Opt.Failed || !TIFFRGBAImageOK(T.T, Msg)) return false;
  TIFFRGBAImage Img;
  // Stop at the first unreadable strip or tile instead of going on.
  if (!TIFFRGBAImageBegin(&Img, T.T, 1, Msg)) return false;
  // Rows in stored order: the orientation tag is the caller's business.
  Img.req_orientation = Img.orientation;
  const std::string Profile = CmykProfileOf(T.T, Img);
  if (!Profile.empty()) {
    if (Img.isContig)
      Img.put.contig = PutInksContig;
    else
      Img.put.separate = PutInksSeparate;
  }
  B.SetSize(static_cast<int>(W), static_cast<int>(H));
  // Bands of whole strips (or rows of tiles), so that no strip is decoded
  // twice and the pixels are those of one pass over the picture; between
  // bands the load asks whether it is still wanted.
  std::uint32_t Unit = 0;
  if (!(TIFFIsTiled(T.T) ? TIFFGetField(T.T, TIFFTAG_TILELENGTH, &Unit)
                         : TIFFGetFieldDefaulted(T.T, TIFFTAG_ROWSPERSTRIP, &Unit)) ||
      Unit == 0 || Unit > H)
    Unit = H;
  const std::uint32_t Band = std::max<std::uint32_t>(1, kStopRows / Unit) * Unit;
  bool Ok = true;
  for (std::uint32_t Y = 0; Ok && Y < H; Y += Band) {
    if (LoadStopRequested()) {
      Ok = false;
      break;
    }
    Img.row_offset = static_cast<int>(Y);
    // The packed ABGR words of libtiff are R, G, B, A bytes in memory.
    Ok = TIFFRGBAImageGet(&Img, B.ScanLine(static_cast<int>(Y)), W, std::min(Band, H - Y)) != 0;
  }
  TIFFRGBAImageEnd(&Img);
  if (!Ok || Opt.Failed) return false;
  if (!Profile.empty()) {
    auto* P = reinterpret_cast<std::uint8_t*>(B.Bits());
    const auto N = static_cast<std::size_t>(B.PixelCount());
    if (!CmykToSrgb(P, N, Profile, false)) InksToRgba(P, N);
    return true;
  }
  if (Straight) PremultiplyPixels(B.Bits(), static_cast<std::size_t>(B.PixelCount()));
  return true;
}

bool TiffImageSize(TByteSource& Src, int& W, int& H) {
  TTiffIn In{&Src, 0, nullptr};
  TTiffOptions Opt;
  TTiffHandle T(OpenIn(In, Opt));
  if (!T.T) return false;
  std::uint32_t TW = 0, TH = 0;
  if (!TIFFGetField(T.T, TIFFTAG_IMAGEWIDTH, &TW) || !TIFFGetField(T.T, TIFFTAG_IMAGELENGTH, &TH)) return false;
  if (TW == 0 || TH == 0 || TW > 0x7FFFFFFF || TH > 0x7FFFFFFF) return false;
  W = static_cast<int>(TW);
  H = static_cast<int>(TH);
  return true;
}

bool EncodeTiff(const TvgBitmap& B, std::vector<std::uint8_t>& Out) {
  Out.clear();
  TTiffOut O{&Out, 0};
  TTiffOptions Opt;
  TTiffHandle T(TIFFClientOpenExt("image", "w", &O, OutRead, OutWrite, OutSeek, InClose, OutSize,
                                  NoMap, InUnmap, Opt.O));
  if (!T.T) return false;
  const bool Alpha = BitmapHasAlpha(B);
  const int Spp = Alpha ? 4 : 3;
  const std::uint32_t W = static_cast<std::uint32_t>(B.Width()), H = static_cast<std::uint32_t>(B.Height());
  TIFFSetField(T.T, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(T.T, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(T.T, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(T.T, TIFFTAG_SAMPLESPERPIXEL, Spp);
  TIFFSetField(T.T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(T.T, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(T.T, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(T.T, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(T.T, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (Alpha) {
    // Our pixels are premultiplied: store them as they are, associated alpha.
    const std::uint16_t Types[1] = {EXTRASAMPLE_ASSOCALPHA};
    TIFFSetField(T.T, TIFFTAG_EXTRASAMPLES, 1, Types);
  }
  TIFFSetField(T.T, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(T.T, 0));
  // The encoder may change the row it is given (the predictor works in place).
  std::vector<std::uint8_t> Row(static_cast<std::size_t>(W) * Spp);
  for (std::uint32_t y = 0; y < H; ++y) {
    const auto* Src = reinterpret_cast<const std::uint8_t*>(B.ScanLine(static_cast<int>(y)));
    if (Alpha) {
      std::memcpy(Row.data(), Src, Row.size());
    } else {
      for (std::uint32_t x = 0; x < W; ++x) std::memcpy(&Row[x * 3], Src + x * 4, 3);
    }
    if (TIFFWriteScanline(T.T, Row.data(), y, 0) < 0) return false;
  }
  if (!TIFFFlush(T.T)) return false;
  TIFFClose(T.T);
  T.T = nullptr;
  return true;
}
