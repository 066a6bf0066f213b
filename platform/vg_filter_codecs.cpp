#include "vg_filter_codecs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs.h"
#include "colour_profile.h"
#include "image_ops.h"
#include "vg_bitmap.h"
#include "vg_filesafety.h"
#include "vg_pixelpool.h"
#include "vg_text.h"

namespace {

bool DecodeBytes(const std::uint8_t* D, std::size_t N, TvgBitmap& B, const TDecodeHint& Hint) {
  switch (DetectImageFormat(D, N)) {
    case TImageFormat::Jpeg:
      return DecodeJpeg(D, N, B, Hint);
    case TImageFormat::Png:
      return DecodePng(D, N, B);
    case TImageFormat::Gif:
      return DecodeGif(D, N, B, Hint);
    case TImageFormat::Tiff:
      return DecodeTiff(D, N, B);
    case TImageFormat::Bmp:
      return DecodeBmp(D, N, B);
    case TImageFormat::Psd:
      return DecodePsd(D, N, B);
    case TImageFormat::Jp2:
      return DecodeJp2(D, N, false, B, Hint);
    case TImageFormat::J2k:
      return DecodeJp2(D, N, true, B, Hint);
    case TImageFormat::Tga:
      return DecodeTga(D, N, B);
    case TImageFormat::Icns:
      return DecodeIcns(D, N, B);
    case TImageFormat::Unknown:
      break;
  }
  return false;
}

// A picture that fails half-way leaves the target as it was: the decoders
// size their bitmap from the header before all of the data has been read.
// Under a stream picture budget the picture is weighed first, by the size
// its header announces (or, when it tells none, by the size it decoded to).
bool DecodeInto(const std::uint8_t* D, std::size_t N, TvgBitmap& B, const TDecodeHint& Hint) {
  int W = 0, H = 0;
  bool Sized = false;
  if (TStreamPictureBudget::Active()) {
    TMemorySource Src(D, N);
    try {
      Sized = ImageHeaderSize(Src, DetectImageFormat(D, N), W, H);
    } catch (const std::exception&) {
      Sized = false;
    }
    if (Sized && !TStreamPictureBudget::Take(W, H)) return false;
  }
  TvgBitmap Decoded(1, 1);
  if (!DecodeBytes(D, N, Decoded, Hint)) return false;
  if (TStreamPictureBudget::Active() && !Sized && !TStreamPictureBudget::Take(Decoded.Width(), Decoded.Height()))
    return false;
  B.SwapPixels(Decoded);
  return true;
}

bool Encode(TImageFormat F, const TvgBitmap& B, const std::string& Params, std::vector<std::uint8_t>& Out) {
  switch (F) {
    case TImageFormat::Jpeg:
      return EncodeJpeg(B, QualityFromParams(Params, TvgFilterCodecs::DefaultQuality), Out);
    case TImageFormat::Jp2:
      return EncodeJp2(B, QualityFromParams(Params, TvgFilterCodecs::DefaultQuality), Out);
    case TImageFormat::Png:
      return EncodePng(B, Out);
    case TImageFormat::Bmp:
      return EncodeBmp(B, Out);
    case TImageFormat::Tiff:
      return EncodeTiff(B, Out);
    case TImageFormat::Gif:
      return EncodeGif(B, Out);
    default:
      return false;  // readable only, or not a picture format at all
  }
}

std::string MegabytesText(std::uint64_t Bytes) { return std::to_string((Bytes + (1 << 20) - 1) >> 20) + " MB"; }

// A photo opened for reading through one handle: only a plain file, only
// when its first bytes name a format we read, and only when it is not far
// larger than that format can need for the picture its header announces.
// Picture is the part of the file that holds the picture (all of it but for
// a GIF's frames after the first). Notes why otherwise (LastLoadFailure).
bool OpenPictureFile(TFileSource& Src, TImageFormat& F, std::uint64_t& Picture) {
  if (!Src.IsOpen()) return NoteLoadFailure(errno == EINVAL ? "it is not a plain file" : std::strerror(errno));
  std::uint8_t Head[32];
  const std::size_t Got = Src.ReadAt(0, Head, sizeof Head);
  F = DetectImageFormat(Head, Got);
  if (F == TImageFormat::Unknown) return NoteLoadFailure("it is not a picture in a format that can be read");
  int W = 0, H = 0;
  bool Sized = false;
  try {
    Sized = ImageHeaderSize(Src, F, W, H);
  } catch (const std::exception&) {
    Sized = false;
  }
  if (!Sized || !ImageSizeAllowed(W, H)) return NoteLoadFailure("its picture size cannot be read or is too large");
  const std::uint64_t Limit = MaxPictureFileBytes(F, W, H);
  // Of a GIF only the first image is shown: when the file is larger than the
  // picture can need (a long animation), the frames after the first are
  // neither read nor weighed. (Finding where the first one ends reads it, so
  // it is looked for only then.)
  Picture = Src.Size();
  std::uint64_t FirstImageEnd = 0;
  if (F == TImageFormat::Gif && Picture > Limit && GifFirstImageEnd(Src, FirstImageEnd)) Picture = FirstImageEnd;
  if (Picture > Limit)
    return NoteLoadFailure("the file (" + MegabytesText(Picture) + ") is far larger than a " + std::to_string(W) + " x " +
                           std::to_string(H) + " picture can need (" + MegabytesText(Limit) + ")");
  return true;
}

// Decodes the first Picture bytes of an opened photo file. The readers take
// the bytes as they decode them, so that a load holds the picture and what
// its decoder needs, however long the file is; only JPEG 2000 is read into
// memory first.
bool DecodePictureFile(TFileSource& File, TImageFormat F, std::uint64_t Picture, TvgBitmap& B, TDecodeHint Hint) {
  TWindowSource Src(File, 0, Picture);
  // The reader weighs the whole file's length where it counts.
  if (Picture < File.Size()) Hint.FileSize = File.Size();
  switch (F) {
    case TImageFormat::Jpeg: return DecodeJpeg(Src, B, Hint);
    case TImageFormat::Png: return DecodePng(Src, B);
    case TImageFormat::Gif: return DecodeGif(Src, B, Hint);
    case TImageFormat::Tiff: return DecodeTiff(Src, B);
    case TImageFormat::Bmp: return DecodeBmp(Src, B);
    case TImageFormat::Psd: return DecodePsd(Src, B);
    case TImageFormat::Tga: return DecodeTga(Src, B);
    case TImageFormat::Icns: return DecodeIcns(Src, B);
    case TImageFormat::Jp2:
    case TImageFormat::J2k: {
      TFileBytes Bytes;
      if (!ReadFileStart(File, Picture, Bytes)) return NoteLoadFailure("the file could not be read whole");
      return DecodeJp2(Bytes.Data.get(), Bytes.Size, F == TImageFormat::J2k, B, Hint);
    }
    case TImageFormat::Unknown: break;
  }
  return false;
}

// Turns B in place by Degrees clockwise. Multiples of 90 turn pixel for
// pixel, whatever their sign or size.
bool Turn(TvgBitmap& B, double Degrees) {
  if (!std::isfinite(Degrees)) return false;
  double R = std::fmod(Degrees, 360.0);
  if (R < 0) R += 360.0;
  if (R == 0) return true;
  TvgBitmap Src(1, 1);
  Src.SetSize(B.Width(), B.Height());
  std::copy_n(B.Bits(), B.PixelCount(), Src.Bits());
  if (std::fmod(R, 90.0) == 0) {
    RotateQuarters(Src, static_cast<int>(R / 90.0), B);
    return true;
  }
  return RotateSmooth(Src, R, B);
}

}  // namespace

bool ImageHeaderSize(TByteSource& Src, TImageFormat F, int& W, int& H) {
  switch (F) {
    case TImageFormat::Jpeg: return JpegImageSize(Src, W, H);
    case TImageFormat::Png: return PngImageSize(Src, W, H);
    case TImageFormat::Gif: return GifImageSize(Src, W, H);
    case TImageFormat::Tiff: return TiffImageSize(Src, W, H);
    case TImageFormat::Bmp: return BmpImageSize(Src, W, H);
    case TImageFormat::Psd: return PsdImageSize(Src, W, H);
    case TImageFormat::Jp2: return Jp2ImageSize(Src, false, W, H);
    case TImageFormat::J2k: return Jp2ImageSize(Src, true, W, H);
    case TImageFormat::Tga: return TgaImageSize(Src, W, H);
    case TImageFormat::Icns: return IcnsImageSize(Src, W, H);
    case TImageFormat::Unknown: break;
  }
  return false;
}

int QualityFromParams(const std::string& Params, int Default) {
  int Quality = Default;
  std::size_t i = 0;
  while (i < Params.size()) {
    while (i < Params.size() && (Params[i] == ' ' || Params[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < Params.size() && Params[j] != ' ' && Params[j] != '\t') ++j;
    const std::string Item = Params.substr(i, j - i);
    i = j;
    const std::size_t Eq = Item.find('=');
    if (Eq == std::string::npos) continue;
    if (!SameText(std::string_view(Item).substr(0, Eq), "quality")) continue;
    const char* First = Item.data() + Eq + 1;
    const char* Last = Item.data() + Item.size();
    double V = 0;
    const auto [Ptr, Ec] = std::from_chars(First, Last, V);
    if (Ec != std::errc() || Ptr == First || !std::isfinite(V)) continue;
    Quality = static_cast<int>(std::clamp(std::nearbyint(V), 1.0, 100.0));
  }
  return Quality;
}

std::string TvgFilterCodecs::GetFileTypes() {
  return "*.jpg;*.jpeg;*.gif;*.tif;*.tiff;*.psd;*.jp2;*.png;*.bmp;*.tga;*.icns";
}

TvgPoint TvgFilterCodecs::GetImageSize(const std::string& AFileName) {
  TFileSource Src(AFileName);
  if (!Src.IsOpen()) return {0, 0};
  std::uint8_t Head[32];
  const std::size_t Got = Src.ReadAt(0, Head, sizeof Head);
  int W = 0, H = 0;
  bool Ok = false;
  try {
    Ok = ImageHeaderSize(Src, DetectImageFormat(Head, Got), W, H);
  } catch (const std::exception&) {
    Ok = false;
  }
  if (!Ok) return {0, 0};
  return {static_cast<float>(W), static_cast<float>(H)};
}

bool TvgFilterCodecs::LoadFromFile(const std::string& AFileName, float Rotate, TvgBitmap& Bitmap) {
  LoadFailureText().clear();
  try {
    TFileSource File(AFileName);
    TImageFormat F = TImageFormat::Unknown;
    std::uint64_t Picture = 0;
    if (!OpenPictureFile(File, F, Picture)) return false;
    // A picture that fails half-way leaves the target as it was: the
    // decoders size their bitmap from the header before all of the data has
    // been read.
    TvgBitmap Decoded(1, 1);
    if (!DecodePictureFile(File, F, Picture, Decoded, TDecodeHint{}))
      return NoteLoadFailure("the picture data is damaged or too large to decode");
    Bitmap.SwapPixels(Decoded);
    return Turn(Bitmap, Rotate);
  } catch (const std::bad_alloc&) {
    NoteMemoryRefused();
    return NoteLoadFailure("there is not enough memory for the picture");
  }
}

namespace {

// The size of a W x H picture reduced so that its larger side is Side:
// the larger side exactly, the other in proportion, rounded, at least 1.
void FittedSize(int W, int H, int Side, int& TW, int& TH) {
  TW = W;
  TH = H;
  if (std::max(W, H) <= Side) return;
  const std::int64_t Long = std::max(W, H), Short = std::min(W, H);
  const int S = static_cast<int>(std::max<std::int64_t>(1, (Short * Side * 2 + Long) / (2 * Long)));
  TW = W >= H ? Side : S;
  TH = W >= H ? S : Side;
}

// A JPEG's Exif thumbnail, when it is at least the fitted size and has the
// picture's proportions (within one pixel at its own size): reduced from it
// instead of from the picture.
bool EmbeddedThumbnail(const std::string& FileName, int Side, TvgBitmap& Bitmap) {
  TFileSource Src(FileName);
  if (!Src.IsOpen()) return false;
  std::uint8_t Head[4];
  if (Src.ReadAt(0, Head, sizeof Head) != sizeof Head || DetectImageFormat(Head, sizeof Head) != TImageFormat::Jpeg)
    return false;
  int W = 0, H = 0;
  if (!JpegImageSize(Src, W, H) || !ImageSizeAllowed(W, H)) return false;
  std::vector<std::uint8_t> Bytes;
  if (!JpegExifThumbnail(Src, Bytes)) return false;
  TvgBitmap Thumb(1, 1);
  if (!DecodeJpeg(Bytes.data(), Bytes.size(), Thumb, TDecodeHint{Side})) return false;
  int TW = 0, TH = 0;
  FittedSize(W, H, Side, TW, TH);
  const std::int64_t EW = Thumb.Width(), EH = Thumb.Height();
  if (EW < TW || EH < TH) return false;
  if (std::abs(EH * W - EW * H) > std::max(W, H)) return false;
  ReduceSmooth(Thumb, TW, TH, Bitmap);
  return true;
}

// Encodes through EncodeBytes and writes the bytes to the stream; false when
// encoding fails, memory runs out or the stream does not take the bytes.
template <class EncodeFn>
bool WriteEncoded(TStream& AStream, EncodeFn&& EncodeBytes) {
  try {
    std::vector<std::uint8_t> Bytes;
    if (!EncodeBytes(Bytes)) return false;
    AStream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    return true;
  } catch (const std::bad_alloc&) {
    NoteMemoryRefused();
    return false;
  } catch (const EStreamError&) {
    return false;
  }
}

}  // namespace

bool TvgFilterCodecs::LoadThumbnailFromFile(const std::string& AFileName, float AFitWidth,
                                            float AFitHeight, bool UseEmbedded, TvgBitmap& Bitmap) {
  // The larger side may be at most Trunc of the larger fit value.
  const float Fit = std::max(AFitWidth, AFitHeight);
  if (!(Fit >= 1.0f)) return false;
  const int Side = Fit >= static_cast<float>(kMaxImageSide) ? kMaxImageSide : static_cast<int>(std::trunc(Fit));
  LoadFailureText().clear();
  try {
    if (UseEmbedded && EmbeddedThumbnail(AFileName, Side, Bitmap)) return true;
    TFileSource File(AFileName);
    TImageFormat F = TImageFormat::Unknown;
    std::uint64_t Picture = 0;
    if (!OpenPictureFile(File, F, Picture)) return false;
    TvgBitmap Full(1, 1);
    if (!DecodePictureFile(File, F, Picture, Full, TDecodeHint{.FitSide = Side}))
      return NoteLoadFailure("the picture data is damaged or too large to decode");
    // The proportions come from the stored size: a reader that decoded at
    // a reduced scale rounded its sides up.
    int W = Full.Width(), H = Full.Height();
    TWindowSource Src(File, 0, Picture);
    int HW = 0, HH = 0;
    if (ImageHeaderSize(Src, F, HW, HH) && HW >= W && HH >= H) {
      W = HW;
      H = HH;
    }
    int TW = W, TH = H;
    FittedSize(W, H, Side, TW, TH);
    ReduceSmooth(Full, TW, TH, Bitmap);
    return true;
  } catch (const std::bad_alloc&) {
    NoteMemoryRefused();
    return NoteLoadFailure("there is not enough memory for the picture");
  }
}

bool TvgFilterCodecs::SaveToFile(const std::string& AFileName, const TvgBitmap& Bitmap,
                                 const std::string& Params) {
  const TImageFormat F = FormatFromFileName(AFileName);
  try {
    std::vector<std::uint8_t> Bytes;
    if (!Encode(F, Bitmap, Params, Bytes)) return false;
    return WriteWholeFile(AFileName, Bytes);
  } catch (const std::bad_alloc&) {
    NoteMemoryRefused();
    return false;
  }
}

bool TvgFilterCodecs::LoadFromStream(TStream& AStream, TvgBitmap& Bitmap) {
  try {
    const std::int64_t Pos = AStream.Position(), Size = AStream.Size();
    if (Pos < 0 || Size <= Pos) return false;
    const std::int64_t N = Size - Pos;
    // A memory stream is decoded where it lies.
    if (auto* M = dynamic_cast<TMemoryStream*>(&AStream)) {
      const bool Ok = DecodeInto(M->Memory() + Pos, static_cast<std::size_t>(N), Bitmap, TDecodeHint{});
      AStream.SetPosition(Size);
      return Ok;
    }
    if (N > (std::int64_t(1) << 40)) return false;
    std::unique_ptr<std::uint8_t[]> Buf(new std::uint8_t[static_cast<std::size_t>(N)]);
    if (AStream.Read(Buf.get(), N) != N) return false;
    return DecodeInto(Buf.get(), static_cast<std::size_t>(N), Bitmap, TDecodeHint{});
  } catch (const std::bad_alloc&) {
    NoteMemoryRefused();
    return false;
  } catch (const EStreamError&) {
    return false;
  }
}

bool SaveToStreamWithProfile(TStream& AStream, const TvgBitmap& Bitmap, const std::string& Format,
                             const std::string& Params, const std::string& Profile) {
  const TImageFormat F = FormatFromName(Format);
  if (Profile.empty() || (F != TImageFormat::Jp2 && F != TImageFormat::Bmp && F != TImageFormat::Gif))
    return TvgFilterCodecs().SaveToStream(AStream, Bitmap, Format, Params);
  return WriteEncoded(AStream, [&](std::vector<std::uint8_t>& Bytes) {
    if (F == TImageFormat::Jp2)
      return EncodeJp2(Bitmap, QualityFromParams(Params, TvgFilterCodecs::DefaultQuality), Bytes, Profile);
    TvgBitmap Srgb(1, 1);
    const TvgBitmap& Pixels = ConvertToSrgb(Bitmap, Profile, Srgb) ? Srgb : Bitmap;
    return Encode(F, Pixels, Params, Bytes);
  });
}

bool TvgFilterCodecs::SaveToStream(TStream& AStream, const TvgBitmap& Bitmap, const std::string& Format,
                                   const std::string& Params) {
  const std::string Name = LowerAscii(Format);
  static const char* const Known[] = {"jpg", "jpeg", "jp2", "bmp", "png", "tif", "tiff", "gif"};
  if (std::none_of(std::begin(Known), std::end(Known), [&](const char* K) { return Name == K; })) return false;
  return WriteEncoded(AStream, [&](std::vector<std::uint8_t>& Bytes) {
    return Encode(FormatFromName(Name), Bitmap, Params, Bytes);
  });
}

double PhotoDecodeBytes(const std::string& FileName, double Width, double Height) {
  return FormatFromFileName(FileName) == TImageFormat::Jp2 ? Jp2LoadBytes(Width, Height) : 0;
}

std::string LastLoadFailure() { return LoadFailureText(); }

void ClearLoadFailure() { LoadFailureText().clear(); }
