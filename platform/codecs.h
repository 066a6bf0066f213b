// The readers and writers behind the image service. Every reader sizes the
// bitmap to the picture and leaves premultiplied RGBA pixels in it; every
// writer encodes the bitmap into a byte block. All of them report failure
// through their result and never print. A reader given a byte source takes
// its bytes as it decodes, a piece at a time; given a block, it reads it
// where it lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec_common.h"

class TvgBitmap;

// The picture's size from its header alone, by the reader for format F;
// false for a format nothing here reads or a header that does not say.
bool ImageHeaderSize(TByteSource& Src, TImageFormat F, int& W, int& H);

// JPEG (TurboJPEG)
bool DecodeJpeg(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B, const TDecodeHint& Hint);
bool DecodeJpeg(TByteSource& Src, TvgBitmap& B, const TDecodeHint& Hint);
bool JpegImageSize(TByteSource& Src, int& W, int& H);
// The JPEG thumbnail of the file's Exif data (IFD1), when there is one.
bool JpegExifThumbnail(TByteSource& Src, std::vector<std::uint8_t>& Out);
bool EncodeJpeg(const TvgBitmap& B, int Quality, std::vector<std::uint8_t>& Out);

// PNG (libpng)
bool DecodePng(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B);
bool DecodePng(TByteSource& Src, TvgBitmap& B);
bool PngImageSize(TByteSource& Src, int& W, int& H);
bool EncodePng(const TvgBitmap& B, std::vector<std::uint8_t>& Out);

// TIFF (libtiff)
bool DecodeTiff(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B);
bool DecodeTiff(TByteSource& Src, TvgBitmap& B);
bool TiffImageSize(TByteSource& Src, int& W, int& H);
bool EncodeTiff(const TvgBitmap& B, std::vector<std::uint8_t>& Out);

// GIF (giflib)
bool DecodeGif(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B, const TDecodeHint& Hint = TDecodeHint{});
bool DecodeGif(TByteSource& Src, TvgBitmap& B, const TDecodeHint& Hint = TDecodeHint{});
bool GifImageSize(TByteSource& Src, int& W, int& H);
// Where the first image of the file ends (past the empty block closing its
// data): all that reading the picture takes. False when the file ends
// before, holds no image first, or has a record nothing reads.
bool GifFirstImageEnd(TByteSource& Src, std::uint64_t& End);
bool EncodeGif(const TvgBitmap& B, std::vector<std::uint8_t>& Out);

// JPEG 2000 (OpenJPEG): the JP2 file format or a bare codestream. A picture
// is decoded whole when OpenJPEG's planes (4 bytes a sample), its
// bookkeeping, the compressed data and the picture fit together with the
// margin within the ceiling below; otherwise in bands of rows within the
// picture and the margin, or refused when it cannot be cut so.
constexpr std::int64_t kJp2DecodeCeiling = std::int64_t(5) << 29;  // 2.5 GiB
bool DecodeJp2(const std::uint8_t* Data, std::size_t Size, bool Codestream, TvgBitmap& B,
               const TDecodeHint& Hint);
// The memory a decode of a W x H JPEG 2000 photo takes at its peak, the
// picture included (about 4.5 times the picture, within the ceiling).
double Jp2LoadBytes(double Width, double Height);
bool Jp2ImageSize(TByteSource& Src, bool Codestream, int& W, int& H);
// Profile: the ICC profile of the pixels' colour space, written into the
// colour box; empty for sRGB pixels (declared as sRGB).
bool EncodeJp2(const TvgBitmap& B, int Quality, std::vector<std::uint8_t>& Out,
               const std::string& Profile = std::string());
// A JP2 file's colour box made to hold Profile (an ICC
// profile) instead of naming a colour space; false when File has no such box.
bool Jp2WithIcc(std::vector<std::uint8_t>& File, const std::string& Profile);

// BMP: read through Qt's reader, written by our own writer.
bool DecodeBmp(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B);
bool DecodeBmp(TByteSource& Src, TvgBitmap& B);
bool BmpImageSize(TByteSource& Src, int& W, int& H);
bool EncodeBmp(const TvgBitmap& B, std::vector<std::uint8_t>& Out);

// ICNS through Qt's image plugin.
bool DecodeIcns(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B);
bool DecodeIcns(TByteSource& Src, TvgBitmap& B);
bool IcnsImageSize(TByteSource& Src, int& W, int& H);

// TGA and PSD: readers of our own.
bool DecodeTga(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B);
bool DecodeTga(TByteSource& Src, TvgBitmap& B);
bool TgaImageSize(TByteSource& Src, int& W, int& H);
bool DecodePsd(const std::uint8_t* Data, std::size_t Size, TvgBitmap& B);
bool DecodePsd(TByteSource& Src, TvgBitmap& B);
bool PsdImageSize(TByteSource& Src, int& W, int& H);
