/*
 * Reads the Exif TIFF data of PNG and Photoshop files, and writes the loaded image's XMP (and, for
 * PNG, its Exif) into encoded PNG, JPEG 2000 and GIF bytes. ReadOtherFormatExif tells the format
 * by its first 8 bytes and takes the first eXIf chunk or image resource 1058. It keeps that data
 * only when it starts with a TIFF header. OutputWithMetadata picks the writer by codec name; the
 * XMP comes from the image's first XMP segment, sized to the output by XmpForOutput, and the Exif
 * from the kept Exif segment, patched without thumbnail or ICC data. Each writer returns its input
 * unchanged when the input does not look like its format or there is nothing to add.
 */
#include "otherformats.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "bytes.h"
#include "exiftags.h"
#include "filestructure.h"
#include "xmppacket.h"

namespace {

std::uint8_t ByteOf(const std::string& S, std::size_t At) { return static_cast<std::uint8_t>(S[At]); }

// Big-endian, as PNG chunk lengths and JPEG 2000 box lengths are: 0x0102 appends 00 00 01 02.
void Append32(std::string& Out, std::uint32_t V) {
  for (int Shift = 24; Shift >= 0; Shift -= 8) Out += static_cast<char>(V >> Shift & 0xFF);
}

// A PNG chunk: length, type, data, CRC over type and data.
std::string PngChunk(const char* Type, const std::string& Data) {
  std::string Chunk;
  Append32(Chunk, static_cast<std::uint32_t>(Data.size()));
  Chunk += Type;
  Chunk += Data;
  // The CRC skips the 4-byte length field and covers the type and the data; an empty IEND chunk
  // comes out as 12 bytes.
  const uLong Crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(Chunk.data() + 4),
                          static_cast<uInt>(Chunk.size() - 4));
  Append32(Chunk, static_cast<std::uint32_t>(Crc));
  return Chunk;
}

// The PNG length limit of 2^31 - 1; a longer chunk is neither read nor written.
constexpr std::size_t MaxPngChunk = 0x7FFFFFFF;

// The most TIFF data a JPEG's Exif segment holds after its length and
// "Exif" header.
constexpr std::size_t MaxExifTiff = 65535 - 2 - 6;

// The byte-order mark and 42 in the matching order, with at least 8 bytes for the header and its
// first directory offset.
bool IsTiffHeader(const std::string& Data) {
  return Data.size() >= 8 && (Data.compare(0, 4, "II\x2A\x00", 4) == 0 || Data.compare(0, 4, "MM\x00\x2A", 4) == 0);
}

// The first eXIf chunk's data, wherever it stands before IEND.
std::string PngExif(const TOffsetReader& File) {
  // Starts after the 8-byte signature and steps over each chunk's length, type, data and CRC (12 +
  // Length bytes).
  std::uint64_t At = 8;
  std::string Head;
  while (File.Read(At, 8, Head)) {
    const std::uint64_t Length = UnsignedAt(Head.data(), 4, true);
    const std::string Type = Head.substr(4, 4);
    // Four letters, or no chunk: a file of zeros is not walked to its end.
    const bool Letters = std::all_of(Type.begin(), Type.end(), [](char C) {
      return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
    });
    // IEND before any eXIf, a type that is not letters, or an overlong length ends the search with
    // nothing.
    if (Type == "IEND" || !Letters || Length > MaxPngChunk) return {};
    if (Type == "eXIf") {
      std::string Data;
      // An eXIf chunk larger than a JPEG Exif segment could hold gives nothing, not a partial
      // copy.
      if (Length > MaxExifTiff || !File.Read(At + 8, static_cast<std::size_t>(Length), Data)) return {};
      return Data;
    }
    // Length is at most 0x7FFFFFFF here, so At cannot wrap.
    At += 12 + Length;
  }
  return {};
}

// Image resource 1058.
std::string PsdExif(const TOffsetReader& File) {
  std::string Data;
  WalkPsdResources(File, SIZE_MAX, [&](const TPsdResource& R) {
    // The callback returns true for other resources and false once resource 1058 is handled; data
    // that is too large or unreadable leaves Data empty.
    if (R.Id != 1058) return true;
    if (R.Size > MaxExifTiff || !File.Read(R.DataAt, R.Size, Data)) Data.clear();
    return false;
  });
  return Data;
}

}  // namespace

// Any exception while reading gives an empty result, as do a file shorter than 8 bytes and any
// other format.
std::string ReadOtherFormatExif(TStream& Stream) {
  try {
    const TStreamReader File(Stream);
    std::string Head;
    if (!File.Read(0, 8, Head)) return {};
    std::string Tiff;
    if (Head == std::string("\x89PNG\r\n\x1A\n", 8)) Tiff = PngExif(File);
    else if (Head.compare(0, 4, "8BPS") == 0) Tiff = PsdExif(File);
    return IsTiffHeader(Tiff) ? Tiff : std::string();
  } catch (...) {
    return {};
  }
}

std::string XmpPacketForOutput(const TimgData& Data, const TJpegOutputInfo& Info) {
  // Only the first segment that passes IsXmpSegment is used; its two length bytes and the
  // signature are dropped before XmpForOutput sees the packet, and no packet from it means no XMP.
  for (const std::string& Segment : Data.FXmpSegments) {
    if (!IsXmpSegment(Segment)) continue;
    // The length field may be 0 for a packet too large for one segment.
    const std::optional<std::string> Packet =
        XmpForOutput(Segment.substr(2 + XmpSignature.size()), TXmpPicture{Info.Width, Info.Height, Info.Upright});
    return Packet ? *Packet : std::string();
  }
  return {};
}

std::string ExifTiffForOutput(const TimgData& Data, const TJpegOutputInfo& Info) {
  std::string Exif = KeptExifSegment(Data);
  // FF E1, length, "Exif" NUL NUL, then the TIFF header.
  constexpr std::size_t TiffStart = 10;
  // The segment must hold the 10-byte prefix, "Exif" at offset 4 and a full 8-byte TIFF header.
  if (Exif.size() < TiffStart + 8 || Exif.compare(4, 4, "Exif") != 0) return {};
  // PatchExifForOutput sees a copy of Info with Thumbnail and Icc cleared; the caller's Info is
  // left unchanged.
  TJpegOutputInfo NoThumbnail = Info;
  NoThumbnail.Thumbnail.clear();
  NoThumbnail.Icc.clear();
  PatchExifForOutput(Exif, NoThumbnail);
  return Exif.substr(TiffStart);
}

std::string PngWithMetadata(const std::string& Png, const std::string& Xmp, const std::string& ExifTiff) {
  static const std::string Signature("\x89PNG\r\n\x1A\n", 8);
  // The signature, then IHDR's length, type, 13 data bytes and CRC make 33 bytes; the new chunks
  // go after them, iTXt before eXIf.
  constexpr std::size_t AfterHeader = 8 + 4 + 4 + 13 + 4;
  if (Png.size() < AfterHeader || Png.compare(0, 8, Signature) != 0 || Png.compare(12, 4, "IHDR") != 0)
    return Png;
  std::string Chunks;
  // Keyword, NUL, compression flag and method 0, no language, no translated
  // keyword, then the packet.
  static const std::string XmpHead("XML:com.adobe.xmp\0\0\0\0\0", 22);
  // XMP that holds a NUL byte or is too long for one chunk is left out; Exif is likewise left out
  // when too long.
  if (!Xmp.empty() && Xmp.find('\0') == std::string::npos && XmpHead.size() + Xmp.size() <= MaxPngChunk)
    Chunks += PngChunk("iTXt", XmpHead + Xmp);
  if (!ExifTiff.empty() && ExifTiff.size() <= MaxPngChunk) Chunks += PngChunk("eXIf", ExifTiff);
  if (Chunks.empty()) return Png;
  return Png.substr(0, AfterHeader) + Chunks + Png.substr(AfterHeader);
}

std::string Jp2WithXmp(const std::string& Jp2, const std::string& Xmp) {
  static const std::string XmpUuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);
  if (Xmp.empty()) return Jp2;
  std::optional<std::uint64_t> AfterHeader;
  // The callback returns false once a jp2h box has been seen; the end of that box is where the
  // uuid box goes, and without jp2h the file comes back as it is.
  WalkJp2Boxes(TStringReader(Jp2), 0, Jp2.size(), SIZE_MAX, [&](const TJp2Box& Box) {
    if (Box.Type == "jp2h") AfterHeader = Box.End;
    return !AfterHeader;
  });
  // 8 bytes for length and type, 16 for the UUID, then the packet; the total has to fit the 32-bit
  // length field.
  const std::uint64_t BoxLength = 8 + XmpUuid.size() + Xmp.size();
  if (!AfterHeader || BoxLength > 0xFFFFFFFFu) return Jp2;
  std::string Box;
  Append32(Box, static_cast<std::uint32_t>(BoxLength));
  Box += "uuid";
  Box += XmpUuid;
  Box += Xmp;
  const auto At = static_cast<std::size_t>(*AfterHeader);
  return Jp2.substr(0, At) + Box + Jp2.substr(At);
}

std::string GifWithXmp(const std::string& Gif, const std::string& Xmp) {
  constexpr std::size_t AfterScreen = 6 + 7;
  if (Xmp.empty() || Xmp.find('\0') != std::string::npos || Gif.size() < AfterScreen ||
      (Gif.compare(0, 6, "GIF87a") != 0 && Gif.compare(0, 6, "GIF89a") != 0))
    return Gif;
  const std::uint8_t Packed = ByteOf(Gif, 10);
  // Byte 10 is the screen's packed field. When its top bit is set, a global colour table of 3 *
  // 2^(n + 1) bytes follows, n being the low three bits: n = 7 gives 768 bytes. The extension goes
  // right after that table.
  const std::size_t Table = (Packed & 0x80) != 0 ? 3u * (2u << (Packed & 7)) : 0;
  if (Gif.size() < AfterScreen + Table) return Gif;
  // Extension introducer, application label, block size 11, then the 11-byte identifier.
  std::string Extension("\x21\xFF\x0B" "XMP DataXMP", 14);
  Extension += Xmp;
  // The trailer: 1, 255, 254 .. 0, then the block terminator.
  Extension += '\x01';
  for (int B = 255; B >= 0; --B) Extension += static_cast<char>(B);
  Extension += '\0';
  std::string Out = Gif.substr(0, AfterScreen + Table) + Extension + Gif.substr(AfterScreen + Table);
  // The version becomes 89a, since application extensions belong to GIF89a.
  Out.replace(3, 3, "89a");
  return Out;
}

std::string OutputWithMetadata(const TOutputFormat& Format, const std::string& Bytes, const TimgData& Data,
                               const TJpegOutputInfo& Info) {
  const std::string Xmp = Format.Xmp ? XmpPacketForOutput(Data, Info) : std::string();
  // Exif is built only for PNG and only when Format.Exif is set; codecs other than png, jp2 and
  // gif get their bytes back untouched.
  if (Format.Codec == "png") return PngWithMetadata(Bytes, Xmp, Format.Exif ? ExifTiffForOutput(Data, Info) : std::string());
  if (Format.Codec == "jp2") return Jp2WithXmp(Bytes, Xmp);
  if (Format.Codec == "gif") return GifWithXmp(Bytes, Xmp);
  return Bytes;
}
