/*
 * Implements the shared codec helpers: format detection from leading bytes or from a file name's
 * extension, byte sources over memory, a file read with pread, or a window onto another source, a
 * sequential reader over any source, bounded reads of a file's start, per-format file-size
 * ceilings, a per-thread failure note, and pixel premultiply conversions. TSourceReader walks a
 * source's memory in place when Bytes() gives it, and otherwise refills a 256 KiB buffer through
 * ReadAt, so decoders use one Peek/Consume interface for both. Unpremultiplying looks values up in
 * a 256 x 256 table built on first use.
 */
#include "codec_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vg_bitmap.h"
#include "vg_filesafety.h"
#include "vg_text.h"

namespace {

// The size test comes first, so memcmp never reads past Size bytes.
bool StartsWith(const std::uint8_t* Data, std::size_t Size, const void* Magic, std::size_t N) {
  return Size >= N && std::memcmp(Data, Magic, N) == 0;
}

}  // namespace

// The order of the tests matters: TGA has no signature, so its header check runs only after every
// signature has failed. TIFF accepts II or MM byte order with either '*' or '+' as the version
// byte.
TImageFormat DetectImageFormat(const std::uint8_t* Data, std::size_t Size) {
  static const std::uint8_t Png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static const std::uint8_t Jp2[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  static const std::uint8_t J2k[] = {0xFF, 0x4F, 0xFF, 0x51};
  if (Size >= 3 && Data[0] == 0xFF && Data[1] == 0xD8 && Data[2] == 0xFF) return TImageFormat::Jpeg;
  if (StartsWith(Data, Size, Png, sizeof Png)) return TImageFormat::Png;
  if (StartsWith(Data, Size, "GIF87a", 6) || StartsWith(Data, Size, "GIF89a", 6)) return TImageFormat::Gif;
  if (StartsWith(Data, Size, "II*\0", 4) || StartsWith(Data, Size, "MM\0*", 4) ||
      StartsWith(Data, Size, "II+\0", 4) || StartsWith(Data, Size, "MM\0+", 4))
    return TImageFormat::Tiff;
  if (StartsWith(Data, Size, "8BPS", 4)) return TImageFormat::Psd;
  if (StartsWith(Data, Size, Jp2, sizeof Jp2)) return TImageFormat::Jp2;
  if (StartsWith(Data, Size, J2k, sizeof J2k)) return TImageFormat::J2k;
  if (StartsWith(Data, Size, "icns", 4)) return TImageFormat::Icns;
  if (StartsWith(Data, Size, "BM", 2)) return TImageFormat::Bmp;
  if (LooksLikeTga(Data, Size)) return TImageFormat::Tga;
  return TImageFormat::Unknown;
}

TImageFormat FormatFromName(std::string Name) {
  Name = LowerAscii(std::move(Name));
  if (Name == "jpg" || Name == "jpeg") return TImageFormat::Jpeg;
  if (Name == "png") return TImageFormat::Png;
  if (Name == "gif") return TImageFormat::Gif;
  if (Name == "tif" || Name == "tiff") return TImageFormat::Tiff;
  if (Name == "bmp") return TImageFormat::Bmp;
  if (Name == "psd") return TImageFormat::Psd;
  if (Name == "jp2") return TImageFormat::Jp2;
  if (Name == "tga") return TImageFormat::Tga;
  if (Name == "icns") return TImageFormat::Icns;
  return TImageFormat::Unknown;
}

// A dot before the last slash belongs to a directory, so "dir.v2/photo" gives Unknown, while
// "a/b.JPG" passes "JPG" on and gives Jpeg. A trailing dot passes an empty name on, which gives
// Unknown.
TImageFormat FormatFromFileName(const std::string& FileName) {
  const std::size_t Slash = FileName.find_last_of('/');
  const std::size_t Dot = FileName.find_last_of('.');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return TImageFormat::Unknown;
  return FormatFromName(FileName.substr(Dot + 1));
}

// Checks the 18-byte header: a colour-map type of 0 or 1, a nonzero width and height, the top two
// descriptor bits clear, and a valid colour-map entry size when there is a map. Types 1 and 9 also
// need a map with a nonzero length and 8- or 16-bit indices.
bool LooksLikeTga(const std::uint8_t* D, std::size_t Size) {
  if (Size < 18) return false;
  const int CMapType = D[1], Type = D[2], CMapBits = D[7], Depth = D[16], Desc = D[17];
  const int W = GetU16LE(D + 12), H = GetU16LE(D + 14);
  if (CMapType > 1 || W == 0 || H == 0 || (Desc & 0xC0) != 0) return false;
  const bool CMapBitsOk = CMapBits == 15 || CMapBits == 16 || CMapBits == 24 || CMapBits == 32;
  if (CMapType == 1 && !CMapBitsOk) return false;
  switch (Type) {
    case 1:
    case 9:
      return CMapType == 1 && (Depth == 8 || Depth == 16) && GetU16LE(D + 5) > 0;
    case 2:
    case 10:
      return Depth == 15 || Depth == 16 || Depth == 24 || Depth == 32;
    case 3:
    case 11:
      return Depth == 8 || Depth == 16;
    default:
      return false;
  }
}

// An Offset at or past the end copies nothing; otherwise the copy is clipped to the bytes left.
std::size_t TMemorySource::ReadAt(std::uint64_t Offset, void* Buffer, std::size_t N) {
  if (Offset >= FSize) return 0;
  const std::size_t Avail = static_cast<std::size_t>(FSize - Offset);
  const std::size_t C = std::min(N, Avail);
  std::memcpy(Buffer, FData + Offset, C);
  return C;
}

// Both values are clamped to the base's size, so the window never reaches past it. With a base of
// 100 bytes, Offset 90 and Length 50 give FLength 10, and Offset 120 gives FOffset 100 and FLength
// 0.
TWindowSource::TWindowSource(TByteSource& Base, std::uint64_t Offset, std::uint64_t Length)
    : FBase(Base),
      FOffset(std::min(Offset, Base.Size())),
      FLength(std::min(Length, Base.Size() - std::min(Offset, Base.Size()))) {}

std::size_t TWindowSource::ReadAt(std::uint64_t Offset, void* Buffer, std::size_t N) {
  if (Offset >= FLength) return 0;
  return FBase.ReadAt(FOffset + Offset, Buffer, static_cast<std::size_t>(std::min<std::uint64_t>(N, FLength - Offset)));
}

// Null when the base is not in memory, which sends a TSourceReader over this window to its
// buffered path.
const std::uint8_t* TWindowSource::Bytes() const {
  const std::uint8_t* B = FBase.Bytes();
  return B ? B + FOffset : nullptr;
}

// For a source in memory, FFilled covers the whole source and FBufferAt stays 0, so Position() is
// just FUsed and the buffer is never allocated.
TSourceReader::TSourceReader(TByteSource& Src) : FSrc(Src), FMemory(Src.Bytes()) {
  if (FMemory) FFilled = static_cast<std::size_t>(Src.Size());
}

// Refills only when the current piece is used up and the source is not in memory. FBufferAt moves
// past the piece just used, and the buffer is allocated on the first refill. At the end of the
// source, ReadAt copies nothing, so Available becomes 0.
const std::uint8_t* TSourceReader::Peek(std::size_t& Available) {
  if (FUsed == FFilled && !FMemory) {
    FBufferAt += FFilled;
    FUsed = FFilled = 0;
    if (!FBuffer) FBuffer.reset(new std::uint8_t[kPiece]);
    FFilled = FSrc.ReadAt(FBufferAt, FBuffer.get(), kPiece);
  }
  Available = FFilled - FUsed;
  return (FMemory ? FMemory : FBuffer.get()) + FUsed;
}

// N is clamped to the bytes at hand, so FUsed never passes FFilled.
void TSourceReader::Consume(std::size_t N) { FUsed += std::min(N, FFilled - FUsed); }

// Loops over Peek and Consume so a read can span piece boundaries. It ends short only when Peek
// finds no more bytes.
std::size_t TSourceReader::Read(void* Out, std::size_t N) {
  auto* To = static_cast<std::uint8_t*>(Out);
  std::size_t Done = 0;
  while (Done < N) {
    std::size_t Available = 0;
    const std::uint8_t* At = Peek(Available);
    if (Available == 0) break;
    const std::size_t C = std::min(Available, N - Done);
    std::memcpy(To + Done, At, C);
    Consume(C);
    Done += C;
  }
  return Done;
}

// A skip within the current piece only advances FUsed.
bool TSourceReader::Skip(std::uint64_t N) {
  if (N <= FFilled - FUsed) {
    FUsed += static_cast<std::size_t>(N);
    return true;
  }
  // A skip past the end lands on the source's end and reports false.
  const bool Within = N <= Left();
  const std::uint64_t To = Within ? Position() + N : FSrc.Size();
  // FBufferAt is 0 for memory, so the absolute offset serves directly as FUsed.
  if (FMemory) {
    FUsed = static_cast<std::size_t>(To);
  } else {
    // Past the buffer: the next piece is read from where the skip lands.
    FBufferAt = To;
    FUsed = FFilled = 0;
  }
  return Within;
}

// If fstat fails, the descriptor is closed and the source stays not open, with a size of 0.
TFileSource::TFileSource(const std::string& FileName) {
  FFd = OpenRegularFileForReading(FileName);
  if (FFd < 0) return;
  struct stat St;
  if (::fstat(FFd, &St) != 0) {
    ::close(FFd);
    FFd = -1;
    return;
  }
  FSize = static_cast<std::uint64_t>(St.st_size);
}

TFileSource::~TFileSource() {
  if (FFd >= 0) ::close(FFd);
}

// pread may return fewer bytes than asked, so it is looped. EINTR is retried, while end of file or
// an error stops the loop and returns what was read.
std::size_t TFileSource::ReadAt(std::uint64_t Offset, void* Buffer, std::size_t N) {
  if (FFd < 0) return 0;
  std::size_t Done = 0;
  auto* Out = static_cast<std::uint8_t*>(Buffer);
  while (Done < N) {
    const ssize_t R = ::pread(FFd, Out + Done, N - Done, static_cast<off_t>(Offset + Done));
    if (R < 0 && errno == EINTR) continue;
    if (R <= 0) break;
    Done += static_cast<std::size_t>(R);
  }
  return Done;
}

// Out is changed only on success. A short read or a failed allocation (nothrow new) returns false.
bool ReadFileStart(TFileSource& File, std::uint64_t Length, TFileBytes& Out) {
  if (!File.IsOpen()) return false;
  Length = std::min(Length, File.Size());
  // Keep a file that claims more than the address space can hold out.
  if (Length > (std::uint64_t(1) << 40)) return false;
  const std::size_t N = static_cast<std::size_t>(Length);
  // At least one byte is allocated, so an empty file still yields a non-null buffer.
  std::unique_ptr<std::uint8_t[]> Buf(new (std::nothrow) std::uint8_t[N ? N : 1]);
  if (!Buf) return false;
  if (File.ReadAt(0, Buf.get(), N) != N) return false;
  Out.Data = std::move(Buf);
  Out.Size = N;
  Out.FileSize = File.Size();
  return true;
}

// Worked example: a 4000 x 3000 JPEG gives 12,000,000 x 8 = 96,000,000 bytes plus the 64 MiB
// margin (67,108,864), for 163,108,864 in all.
std::uint64_t MaxPictureFileBytes(TImageFormat F, std::int64_t W, std::int64_t H) {
  // Bytes per pixel at most, before the margin for metadata and previews.
  std::uint64_t PerPixel = 16;
  switch (F) {
    case TImageFormat::Jpeg: PerPixel = 8; break;   // 4:4:4 noise at quality 100 takes about 4
    case TImageFormat::Png: PerPixel = 9; break;    // 16-bit RGBA stored, filter bytes, block headers
    case TImageFormat::Bmp: PerPixel = 8; break;    // 32 bits, or run-length codes at their worst
    case TImageFormat::Tga: PerPixel = 8; break;
    case TImageFormat::Gif: PerPixel = 16; break;   // 12-bit codes, a few more frames
    case TImageFormat::Jp2:
    case TImageFormat::J2k: PerPixel = 16; break;   // 16-bit samples, lossless
    case TImageFormat::Icns: PerPixel = 16; break;  // the smaller sizes beside the largest
    case TImageFormat::Tiff: PerPixel = 32; break;  // float samples, more pages
    case TImageFormat::Psd: PerPixel = 64; break;   // layers beside the merged picture
    case TImageFormat::Unknown: return 0;
  }
  return static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H) * PerPixel +
         static_cast<std::uint64_t>(kDecoderMargin);
}

// The text is thread_local, so loads on different threads keep separate reasons.
std::string& LoadFailureText() {
  thread_local std::string Text;
  return Text;
}

// Returning false lets a reader write `return NoteLoadFailure(...)`. A later note is ignored until
// the text is cleared.
bool NoteLoadFailure(std::string_view Why) {
  if (LoadFailureText().empty()) LoadFailureText() = Why;
  return false;
}

// Opaque pixels are skipped because premultiplying would leave them unchanged. Red is in the low
// byte.
void PremultiplyPixels(std::uint32_t* P, std::size_t N) {
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint32_t C = P[i];
    const std::uint32_t A = C >> 24;
    if (A == 255) continue;
    P[i] = PackPremultiplied(C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF, A);
  }
}

// Stops at the first pixel whose alpha is below 255.
bool BitmapHasAlpha(const TvgBitmap& B) {
  const std::uint32_t* P = B.Bits();
  for (std::int64_t i = 0, n = B.PixelCount(); i < n; ++i)
    if ((P[i] >> 24) != 255) return true;
  return false;
}

namespace {

// The table maps an alpha a and a premultiplied byte p to a straight value. Row 0 is never filled,
// because UnpremultiplyForFile returns before using it. For a=128 and p=64: Lo=128, Hi=129,
// Near=128, so the entry is 128, and 128*128/255 gives 64 again.
struct TStraightTable {
  std::uint8_t V[256][256];
  TStraightTable() {
    for (int a = 1; a < 256; ++a)
      for (int p = 0; p < 256; ++p) {
        if (p > a) {  // not a valid premultiplied byte
          V[a][p] = 255;
          continue;
        }
        // Every c in Lo..Hi gives c * a div 255 = p.
        const int Lo = (p * 255 + a - 1) / a;
        const int Hi = std::min(255, ((p + 1) * 255 - 1) / a);
        const int Near = (p * 255 + a / 2) / a;
        V[a][p] = static_cast<std::uint8_t>(std::clamp(Near, Lo, Hi));
      }
  }
};

// As a function-local static, the 64 KiB table is built once on first call, and C++ makes that
// initialisation thread-safe.
const TStraightTable& StraightTable() {
  static const TStraightTable T;
  return T;
}

}  // namespace

// Alpha 0 yields a fully zero word, alpha 255 returns the pixel unchanged, and any other alpha
// sends each colour byte through row A of the table.
std::uint32_t UnpremultiplyForFile(std::uint32_t P) {
  const std::uint32_t A = P >> 24;
  if (A == 0) return 0;
  if (A == 255) return P;
  const std::uint8_t* Row = StraightTable().V[A];
  return Row[P & 0xFF] | static_cast<std::uint32_t>(Row[(P >> 8) & 0xFF]) << 8 |
         static_cast<std::uint32_t>(Row[(P >> 16) & 0xFF]) << 16 | A << 24;
}

// Dst must hold 4 * Width bytes, written in R, G, B, A order from each word's low byte upward.
void UnpremultiplyRow(const std::uint32_t* Src, std::uint8_t* Dst, int Width) {
  for (int x = 0; x < Width; ++x) {
    const std::uint32_t C = UnpremultiplyForFile(Src[x]);
    Dst[4 * x + 0] = static_cast<std::uint8_t>(C);
    Dst[4 * x + 1] = static_cast<std::uint8_t>(C >> 8);
    Dst[4 * x + 2] = static_cast<std::uint8_t>(C >> 16);
    Dst[4 * x + 3] = static_cast<std::uint8_t>(C >> 24);
  }
}
