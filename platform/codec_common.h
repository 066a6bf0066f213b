// Shared pieces of the image codecs: size limits, format detection, byte
// sources for header reads, and the pixel conversions every reader needs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TvgBitmap;

// A header may claim any size; nothing larger than this is ever allocated.
constexpr int kMaxImageSide = 32768;
constexpr std::int64_t kMaxImagePixels = std::int64_t(1) << 28;

inline bool ImageSizeAllowed(std::int64_t W, std::int64_t H) {
  return W >= 1 && H >= 1 && W <= kMaxImageSide && H <= kMaxImageSide && W * H <= kMaxImagePixels;
}

// What a decoder may use beside the picture it makes: a decode of a W x H
// picture stays within the picture's own bytes plus this margin, however
// the file is built.
constexpr std::int64_t kDecoderMargin = std::int64_t(64) << 20;
inline std::int64_t DecodeBudget(std::int64_t W, std::int64_t H) { return W * H * 4 + kDecoderMargin; }

// Whether Available bytes of encoded data can hold RawBytes of samples at a
// compression of at most MaxRatio to 1 (rounded in the file's favour).
inline bool DataCanCover(std::uint64_t Available, std::uint64_t RawBytes, std::uint64_t MaxRatio) {
  return Available >= RawBytes / MaxRatio;
}

enum class TImageFormat { Unknown, Jpeg, Png, Gif, Tiff, Bmp, Psd, Jp2, J2k, Tga, Icns };

// By the leading bytes. TGA has no signature: it is recognised only by a
// plausible header, and only after every other format.
TImageFormat DetectImageFormat(const std::uint8_t* Data, std::size_t Size);
// By a file name's extension (any case); Unknown for anything else.
TImageFormat FormatFromFileName(const std::string& FileName);
// By a format name without a dot ("jpg", "png", ...), any case.
TImageFormat FormatFromName(std::string Name);
bool LooksLikeTga(const std::uint8_t* Data, std::size_t Size);

// Random access to a file or a memory block, for reading headers without
// loading (or decoding) the whole picture.
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // Copies up to N bytes from Offset; returns how many were copied.
  virtual std::size_t ReadAt(std::uint64_t Offset, void* Buffer, std::size_t N) = 0;
  virtual std::uint64_t Size() const = 0;
  bool ReadExact(std::uint64_t Offset, void* Buffer, std::size_t N) {
    return ReadAt(Offset, Buffer, N) == N;
  }
  // All of the bytes at once when they lie in memory; null otherwise.
  virtual const std::uint8_t* Bytes() const { return nullptr; }
};

class TMemorySource : public TByteSource {
 public:
  TMemorySource(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
  std::size_t ReadAt(std::uint64_t Offset, void* Buffer, std::size_t N) override;
  std::uint64_t Size() const override { return FSize; }
  const std::uint8_t* Bytes() const override { return FData; }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
};

class TFileSource : public TByteSource {
 public:
  explicit TFileSource(const std::string& FileName);
  ~TFileSource() override;
  TFileSource(const TFileSource&) = delete;
  TFileSource& operator=(const TFileSource&) = delete;
  bool IsOpen() const { return FFd >= 0; }
  std::size_t ReadAt(std::uint64_t Offset, void* Buffer, std::size_t N) override;
  std::uint64_t Size() const override { return FSize; }

 private:
  int FFd = -1;
  std::uint64_t FSize = 0;
};

// Bytes Offset .. Offset + Length of another source, as a source of their own.
class TWindowSource : public TByteSource {
 public:
  TWindowSource(TByteSource& Base, std::uint64_t Offset, std::uint64_t Length);
  std::size_t ReadAt(std::uint64_t Offset, void* Buffer, std::size_t N) override;
  std::uint64_t Size() const override { return FLength; }
  const std::uint8_t* Bytes() const override;

 private:
  TByteSource& FBase;
  std::uint64_t FOffset, FLength;
};

// A source read from its start in order, a bounded piece at a time, for the
// decoders: what they have not taken yet is not held (a source in memory
// is read where it lies).
class TSourceReader {
 public:
  explicit TSourceReader(TByteSource& Src);
  // Copies up to N bytes; fewer only at the end of the source.
  std::size_t Read(void* Out, std::size_t N);
  bool ReadExact(void* Out, std::size_t N) { return Read(Out, N) == N; }
  // False when the source ends first (the position is then its end).
  bool Skip(std::uint64_t N);
  // The next bytes as far as they are at hand (none only at the end), for
  // Consume to move past.
  const std::uint8_t* Peek(std::size_t& Available);
  void Consume(std::size_t N);
  std::uint64_t Position() const { return FBufferAt + FUsed; }
  // Bytes of the source after the position.
  std::uint64_t Left() const { return FSrc.Size() - std::min(Position(), FSrc.Size()); }
  TByteSource& Source() const { return FSrc; }

 private:
  static constexpr std::size_t kPiece = std::size_t(256) << 10;
  TByteSource& FSrc;
  const std::uint8_t* FMemory;
  std::unique_ptr<std::uint8_t[]> FBuffer;
  std::uint64_t FBufferAt = 0;  // source offset of the buffer's first byte
  std::size_t FFilled = 0, FUsed = 0;
};

// A file in memory, without the zero-fill of a std::vector: all of it, or
// only its first Size bytes when the rest is not needed.
struct TFileBytes {
  std::unique_ptr<std::uint8_t[]> Data;
  std::size_t Size = 0;
  std::uint64_t FileSize = 0;  // the whole file's length
};
// The first Length bytes of an opened file (all of it when shorter), read once
// through its handle.
bool ReadFileStart(TFileSource& File, std::uint64_t Length, TFileBytes& Out);

// The most bytes a file of format F holding a W x H picture can need: its
// samples at their widest and least compressed, the other pictures a file of
// that format commonly carries (pages, layers, icon sizes), and room for
// metadata. A file beyond it is not read at all.
std::uint64_t MaxPictureFileBytes(TImageFormat F, std::int64_t W, std::int64_t H);

// The reason the current load on this thread failed, for a message; a
// reader that refuses a file for a reason of its own notes it here. The
// first note of a load stands. NoteLoadFailure returns false.
std::string& LoadFailureText();
bool NoteLoadFailure(std::string_view Why);

// Big- and little-endian reads from a byte block (the caller checks bounds).
inline std::uint16_t GetU16BE(const std::uint8_t* P) { return static_cast<std::uint16_t>(P[0] << 8 | P[1]); }
inline std::uint16_t GetU16LE(const std::uint8_t* P) { return static_cast<std::uint16_t>(P[1] << 8 | P[0]); }
inline std::uint32_t GetU32BE(const std::uint8_t* P) {
  return static_cast<std::uint32_t>(P[0]) << 24 | static_cast<std::uint32_t>(P[1]) << 16 |
         static_cast<std::uint32_t>(P[2]) << 8 | P[3];
}
inline std::uint32_t GetU32LE(const std::uint8_t* P) {
  return static_cast<std::uint32_t>(P[3]) << 24 | static_cast<std::uint32_t>(P[2]) << 16 |
         static_cast<std::uint32_t>(P[1]) << 8 | P[0];
}

// A pixel word from straight bytes, premultiplied as PremultiplyAlpha does
// (c * a div 255).
inline std::uint32_t PackPremultiplied(std::uint32_t R, std::uint32_t G, std::uint32_t B,
                                       std::uint32_t A) {
  if (A != 255) {
    R = R * A / 255;
    G = G * A / 255;
    B = B * A / 255;
  }
  return R | G << 8 | B << 16 | A << 24;
}
// Straight RGBA pixels in place to premultiplied ones.
void PremultiplyPixels(std::uint32_t* P, std::size_t N);
// Whether any pixel of the bitmap is not fully opaque.
bool BitmapHasAlpha(const TvgBitmap& B);
// A premultiplied pixel as straight colour for a file: of the straight
// values that premultiply back to the same byte, the one nearest to
// c * 255 / a. So a picture written and read again keeps every pixel.
std::uint32_t UnpremultiplyForFile(std::uint32_t P);
// The bitmap's pixels as straight RGBA bytes (UnpremultiplyForFile), one row.
void UnpremultiplyRow(const std::uint32_t* Src, std::uint8_t* Dst, int Width);

// Decode options shared by the readers.
struct TDecodeHint {
  // For thumbnails: the larger side wanted (0 = full size). Readers that can
  // decode at a reduced size (JPEG, JPEG 2000) stay at or above it.
  int FitSide = 0;
  // JPEG 2000: rows of the full picture per decoded band (0 = the whole
  // picture when its decode fits the ceiling, bands otherwise; below 0 = the
  // whole picture always). For tests and measurements.
  int Jp2BandRows = 0;
  // When the bytes are only the start of a file (a GIF up to the end of its
  // first image): the whole file's length, which the GIF reader weighs as
  // it would the whole file. 0 = the bytes are all of the file.
  std::uint64_t FileSize = 0;
};
