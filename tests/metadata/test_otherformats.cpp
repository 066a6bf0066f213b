// The XMP packet and Exif data put into PNG, JPEG 2000 and GIF files: each
// file's own structure still walks from start to end with the new piece in
// the right place, and a file that is not what it claims stays as it is.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "otherformats.h"
#include "vg_streams.h"

namespace {

const std::string Packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
                           "xmlns:x=\"adobe:ns:meta/\"/><?xpacket end=\"w\"?>";

std::string Be32(std::uint32_t V) {
  std::string S;
  for (int Shift = 24; Shift >= 0; Shift -= 8) S += static_cast<char>(V >> Shift & 0xFF);
  return S;
}
std::uint32_t ReadBe32(const std::string& S, std::size_t At) {
  std::uint32_t V = 0;
  for (int i = 0; i < 4; ++i) V = V << 8 | static_cast<std::uint8_t>(S[At + i]);
  return V;
}

std::string Chunk(const std::string& Type, const std::string& Data) {
  std::string C = Be32(static_cast<std::uint32_t>(Data.size())) + Type + Data;
  return C + Be32(static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(C.data() + 4), static_cast<uInt>(C.size() - 4))));
}

// The chunk types of a PNG file in order; a wrong CRC or a chunk past the
// end fails the test.
std::vector<std::string> PngChunks(const std::string& Png) {
  std::vector<std::string> Types;
  std::size_t At = 8;
  while (At + 12 <= Png.size()) {
    const std::uint32_t Length = ReadBe32(Png, At);
    EXPECT_LE(At + 12 + Length, Png.size());
    if (At + 12 + Length > Png.size()) break;
    const uLong Crc = crc32(0, reinterpret_cast<const Bytef*>(Png.data() + At + 4), Length + 4);
    EXPECT_EQ(ReadBe32(Png, At + 8 + Length), Crc) << Png.substr(At + 4, 4);
    Types.push_back(Png.substr(At + 4, 4));
    At += 12 + Length;
  }
  EXPECT_EQ(At, Png.size());
  return Types;
}

}  // namespace

TEST(OtherFormats, PngTakesXmpAndExifBeforeThePicture) {
  const std::string Png = std::string("\x89PNG\r\n\x1A\n", 8) + Chunk("IHDR", std::string(13, '\1')) +
                          Chunk("IDAT", "pixels") + Chunk("IEND", "");
  const std::string Exif = std::string("MM\0\x2A\0\0\0\x08\0\0\0\0\0\0", 14);
  const std::string Out = PngWithMetadata(Png, Packet, Exif);
  EXPECT_EQ(PngChunks(Out), (std::vector<std::string>{"IHDR", "iTXt", "eXIf", "IDAT", "IEND"}));
  EXPECT_NE(Out.find(std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + Packet), std::string::npos);
  EXPECT_NE(Out.find("eXIf" + Exif), std::string::npos);
  // Only what there is; a packet with a NUL byte cannot be iTXt text.
  EXPECT_EQ(PngChunks(PngWithMetadata(Png, std::string("a\0b", 3), Exif)),
            (std::vector<std::string>{"IHDR", "eXIf", "IDAT", "IEND"}));
  EXPECT_EQ(PngWithMetadata(Png, "", ""), Png);
  EXPECT_EQ(PngWithMetadata("GIF89a", Packet, Exif), "GIF89a");
  EXPECT_EQ(PngWithMetadata(Png.substr(0, 20), Packet, Exif), Png.substr(0, 20));
}

TEST(OtherFormats, Jp2TakesTheXmpBoxAfterItsHeader) {
  const std::string Signature = Be32(12) + "jP  " + "\r\n\x87\n";
  const std::string Ftyp = Be32(20) + "ftypjp2 " + Be32(0) + "jp2 ";
  const std::string Header = Be32(16) + "jp2h" + "12345678";
  const std::string Code = Be32(0) + "jp2c" + "codestream";
  const std::string Uuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);
  const std::string Box = Be32(static_cast<std::uint32_t>(24 + Packet.size())) + "uuid" + Uuid + Packet;
  EXPECT_EQ(Jp2WithXmp(Signature + Ftyp + Header + Code, Packet), Signature + Ftyp + Header + Box + Code);
  // A box with a 64-bit length before the header.
  const std::string Big = Be32(1) + "free" + Be32(0) + Be32(20) + "abcd";
  EXPECT_EQ(Jp2WithXmp(Signature + Big + Header + Code, Packet), Signature + Big + Header + Box + Code);
  // No header box, or a length that runs past the end or is too short.
  for (const std::string& Bad : {Signature + Ftyp + Code, Signature + Be32(99) + "jp2h1234",
                                 Signature + Be32(4) + "ftyp" + Header + Code}) {
    EXPECT_EQ(Jp2WithXmp(Bad, Packet), Bad);
  }
  EXPECT_EQ(Jp2WithXmp(Signature + Header, ""), Signature + Header);
}

// A GIF reader that knows nothing of XMP skips the extension as sub-blocks
// and lands on the first image; one that does finds the packet right after
// the application identifier.
TEST(OtherFormats, GifTakesTheXmpExtensionBeforeTheFirstImage) {
  for (const int TableBits : {-1, 0, 7}) {
    SCOPED_TRACE(TableBits);
    const std::size_t Table = TableBits < 0 ? 0 : 3u * (2u << TableBits);
    std::string Gif = "GIF87a";
    Gif += std::string("\x10\0\x10\0", 4);
    Gif += static_cast<char>(TableBits < 0 ? 0 : 0x80 | TableBits);
    Gif += std::string("\0\0", 2);
    Gif += std::string(Table, '\x55');
    const std::string Image = std::string("\x2C", 1) + "imagedata;";
    const std::string Out = GifWithXmp(Gif + Image, Packet);
    ASSERT_GT(Out.size(), Gif.size() + Image.size());
    EXPECT_EQ(Out.substr(0, 6), "GIF89a");
    EXPECT_EQ(Out.substr(6, 7 + Table), Gif.substr(6));
    std::size_t At = 13 + Table;
    EXPECT_EQ(Out.substr(At, 14), std::string("\x21\xFF\x0BXMP DataXMP", 14));
    EXPECT_EQ(Out.substr(At + 14, Packet.size()), Packet);
    EXPECT_EQ(Out.size() - (Gif.size() + Image.size()), 14 + Packet.size() + 258);
    At += 14;
    while (At < Out.size() && Out[At] != '\0') At += 1 + static_cast<std::uint8_t>(Out[At]);
    ASSERT_LT(At, Out.size());
    EXPECT_EQ(Out.substr(At + 1), Image);
  }
  const std::string Short("GIF89a\x10\0\x10\0\x80\0\0", 13);
  EXPECT_EQ(GifWithXmp(Short, Packet), Short);  // its colour table is missing
  const std::string Plain("GIF89a\x10\0\x10\0\0\0\0", 13);
  EXPECT_EQ(GifWithXmp(Plain, std::string("a\0b", 3)), Plain);
  EXPECT_NE(GifWithXmp(Plain, Packet), Plain);
  EXPECT_EQ(GifWithXmp("BM123456789012345", Packet), "BM123456789012345");
}

// The Exif data of a PNG file is its eXIf chunk wherever it stands before
// IEND, that of a Photoshop file its resource 1058; what is not TIFF data,
// does not lie wholly in the file or is larger than a JPEG's Exif segment
// holds is not taken.
TEST(OtherFormats, ExifOfPngAndPhotoshopFilesIsFoundWhereItIs) {
  const std::string Tiff = std::string("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  const std::string Sig("\x89PNG\r\n\x1A\n", 8);
  const std::string Head = Sig + Chunk("IHDR", std::string(13, '\1'));
  const std::string Tail = Chunk("IDAT", "pixels") + Chunk("IEND", "");
  const std::string TooLarge = Tiff + std::string(65528 - Tiff.size(), '\0');
  const std::string Largest = Tiff + std::string(65527 - Tiff.size(), '\0');
  const auto Resource = [](std::uint16_t Id, const std::string& Data) {
    std::string R = "8BIM" + std::string(1, static_cast<char>(Id >> 8)) + static_cast<char>(Id & 0xFF) +
                    std::string(2, '\0') + Be32(static_cast<std::uint32_t>(Data.size())) + Data;
    return Data.size() % 2 ? R + '\0' : R;
  };
  const auto Psd = [](const std::string& Resources, std::uint32_t Length) {
    return "8BPS" + std::string("\0\1", 2) + std::string(6, '\0') + std::string("\0\3", 2) + Be32(1) + Be32(1) +
           std::string("\0\x08\0\x03", 4) + Be32(0) + Be32(Length) + Resources + Be32(0);
  };
  const std::string Resources = Resource(1005, std::string(16, '\1')) + Resource(1058, Tiff);
  struct Case {
    const char* What;
    std::string File, Want;
  };
  const Case Cases[] = {
      {"PNG, before the picture", Head + Chunk("eXIf", Tiff) + Tail, Tiff},
      {"PNG, after the picture", Head + Chunk("IDAT", "pixels") + Chunk("eXIf", Tiff) + Chunk("IEND", ""), Tiff},
      {"PNG, the first of two", Head + Chunk("eXIf", Tiff) + Chunk("eXIf", std::string("II*\0second", 10)) + Tail, Tiff},
      {"PNG, the largest a segment holds", Head + Chunk("eXIf", Largest) + Tail, Largest},
      {"PNG, too large for a segment", Head + Chunk("eXIf", TooLarge) + Tail, ""},
      {"PNG, after IEND", Head + Tail + Chunk("eXIf", Tiff), ""},
      {"PNG, not TIFF data", Head + Chunk("eXIf", std::string("Exif\0\0", 6) + Tiff) + Tail, ""},
      {"PNG, cut inside the chunk", (Head + Chunk("eXIf", Tiff)).substr(0, Head.size() + 20), ""},
      {"PNG without one", Head + Tail, ""},
      {"PNG, after bytes that are no chunk", Head + std::string(24, '\0') + Chunk("eXIf", Tiff) + Tail, ""},
      {"Photoshop", Psd(Resources, static_cast<std::uint32_t>(Resources.size())), Tiff},
      {"Photoshop, past its section", Psd(Resources, static_cast<std::uint32_t>(Resources.size() - 4)), ""},
      {"Photoshop without one", Psd(Resource(1005, "abcd"), 16), ""},
      {"a JPEG", std::string("\xFF\xD8\xFF\xE1\0\x20" "Exif\0\0", 12) + Tiff, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TMemoryStream S(std::vector<std::uint8_t>(C.File.begin(), C.File.end()));
    EXPECT_EQ(ReadOtherFormatExif(S), C.Want);
  }
}
