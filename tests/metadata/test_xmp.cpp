// The XMP packet of a photo kept in its JPEG outputs: the scanner keeps its
// segments, the fields that describe the picture are made true for the
// output (as attributes or as elements, under whatever prefix), the rest of
// the packet stays byte for byte, and a packet that cannot be made true is
// left out. Corpus photos are checked with exiftool when it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exif_fixture.h"
#include "exiftags.h"
#include "jpegwrite.h"
#include "test_paths.h"
#include "vg_streams.h"
#include "xmppacket.h"

namespace {

const std::string Begin = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
const std::string End = "<?xpacket end=\"w\"?>";
const std::string Rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// A packet whose description carries Attributes and holds Elements.
std::string Packet(const std::string& Attributes, const std::string& Elements, std::size_t Padding = 0) {
  return Begin + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + Rdf +
         "\"><rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
         "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" " +
         Attributes + ">" + Elements + "</rdf:Description></rdf:RDF></x:xmpmeta>" + std::string(Padding, ' ') + End;
}

std::string XmpBody(const std::string& Packet) { return XmpSignature + Packet; }

// A packet of about Size bytes: a label long enough.
std::string Packet_(std::size_t Size) { return Packet("xmp:Label=\"" + std::string(Size - 600, 'L') + "\"", "", 100); }

std::string ReadFile(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// An extended chunk: signature, GUID, full length, offset, bytes.
std::string ExtendedBody(const std::string& Guid, std::size_t Full, std::size_t Offset, const std::string& Chunk) {
  auto Be32 = [](std::size_t V) {
    std::string S(4, '\0');
    for (int I = 0; I < 4; ++I) S[static_cast<std::size_t>(I)] = static_cast<char>((V >> (24 - 8 * I)) & 0xFF);
    return S;
  };
  return XmpExtensionSignature + Guid + Be32(Full) + Be32(Offset) + Chunk;
}

// The bodies of the APP1 segments of a JPEG's head, in order.
std::vector<std::string> App1Bodies(const std::string& Jpeg) {
  std::vector<std::string> Out;
  std::size_t At = 2;
  while (At + 4 <= Jpeg.size() && static_cast<std::uint8_t>(Jpeg[At]) == 0xFF) {
    const std::uint8_t Marker = static_cast<std::uint8_t>(Jpeg[At + 1]);
    if (Marker == 0xDA) break;
    const std::size_t Length = 256u * static_cast<std::uint8_t>(Jpeg[At + 2]) + static_cast<std::uint8_t>(Jpeg[At + 3]);
    if (Marker == 0xE1) Out.push_back(Jpeg.substr(At + 4, Length - 2));
    At += 2 + Length;
  }
  return Out;
}

std::string RunCommand(const std::string& Command) {
  std::string Out;
  if (FILE* P = ::popen((Command + " 2>&1").c_str(), "r")) {
    char Buf[4096];
    std::size_t N;
    while ((N = std::fread(Buf, 1, sizeof Buf, P)) > 0) Out.append(Buf, N);
    ::pclose(P);
  }
  return Out;
}

std::string RunExiftool(const std::string& Args) { return RunCommand("exiftool " + Args); }

bool ExiftoolInstalled() { return std::system("exiftool -ver > /dev/null 2>&1") == 0; }

std::set<std::string> Lines(const std::string& Text) {
  std::set<std::string> S;
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line))
    if (!Line.empty()) S.insert(Line);
  return S;
}

}  // namespace

std::string Repeat(const std::string& S, int N) {
  std::string R;
  for (int I = 0; I < N; ++I) R += S;
  return R;
}

TEST(XmpPacket, WellFormedness) {
  struct Case {
    std::string Text;
    bool Good;
  };
  const std::string Root = "<a xmlns:p=\"u:p\">";
  const Case Cases[] = {
      {Packet("tiff:Orientation=\"6\"", ""), true},
      {"\xEF\xBB\xBF<!-- c --><?pi x?><a>t&amp;&#x41;&#66;<![CDATA[<>]]><b/></a>\n<!-- after -->", true},
      {Root + "<p:b p:c='1' d=\"&lt;\"/></a>", true},
      {"<a><b></a></b>", false},                          // crossed tags
      {"<a>", false},                                     // never closed
      {"<a></a><b/>", false},                             // two roots
      {"<a></a>text", false},                             // text after the root
      {"<p:a/>", false},                                  // undeclared prefix
      {Root + "<b p:c='1' p:c='2'/></a>", false},         // the same attribute twice
      {Root + "<b c='1'd='2'/></a>", false},              // attributes not parted by a blank
      {"<a xmlns:p='u' xmlns:q='u' p:c='1' q:c='2'/>", false},  // the same expanded name twice
      {"<a xmlns:p='u'><b xmlns:p='v' p:c='1'/><p:d/></a>", true},  // a binding ends with its element
      {"<a><b xmlns:p='v'/><p:d/></a>", false},
      {Repeat("<a>", 100000) + Repeat("</a>", 100000), true},  // deep nesting, up to a bound
      {Repeat("<a>", 100001) + Repeat("</a>", 100001), false},
      {"<a b=\"<\"/>", false},                            // '<' in a value
      {"<a>&nbsp;</a>", false},                           // an entity no document declares
      {"<a>&#0;</a>", false},                             // a character XML does not allow
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false},
      {"<a>\xC3</a>", false},                             // cut UTF-8
      {"<a>\xC0\xAF</a>", false},                         // overlong UTF-8
      {"<a>\x01</a>", false},                             // a control character
      {"<a><!-- a -- b --></a>", false},
      {"<a>]]></a>", false},
      {"", false},
  };
  for (const Case& C : Cases) EXPECT_EQ(IsWellFormedXml(C.Text), C.Good) << C.Text;
}

TEST(XmpPacket, PictureFieldsAreMadeTrueInAttributesAndElements) {
  const TXmpPicture Out{1024, 768, true};
  struct Case {
    const char* What;
    std::string In;
    std::string Expected;  // empty: left out
  };
  const Case Cases[] = {
      {"attributes",
       Packet("tiff:Orientation=\"6\" tiff:ImageWidth=\"4000\" tiff:ImageLength='3000' exif:PixelXDimension=\"4000\" "
              "exif:PixelYDimension=\"3000\" xmp:Rating=\"3\"",
              "<xmp:Label>6</xmp:Label>"),
       Packet("tiff:Orientation=\"1\" tiff:ImageWidth=\"1024\" tiff:ImageLength='768' exif:PixelXDimension=\"1024\" "
              "exif:PixelYDimension=\"768\" xmp:Rating=\"3\"",
              "<xmp:Label>6</xmp:Label>")},
      {"elements",
       Packet("xmp:Rating=\"3\"",
              "<tiff:Orientation>8</tiff:Orientation>\n <exif:PixelXDimension rdf:datatype=\"i\">4000</exif:PixelXDimension>"
              "<exif:PixelYDimension><!-- x -->3000</exif:PixelYDimension>"),
       Packet("xmp:Rating=\"3\"",
              "<tiff:Orientation>1</tiff:Orientation>\n <exif:PixelXDimension rdf:datatype=\"i\">1024</exif:PixelXDimension>"
              "<exif:PixelYDimension>768</exif:PixelYDimension>")},
      {"a value that is no plain text is taken out",
       Packet("", "<tiff:Orientation rdf:parseType=\"Resource\"><rdf:value>6</rdf:value></tiff:Orientation>"
                  "<tiff:ImageWidth/><xmp:Rating>2</xmp:Rating>"),
       Packet("", "<xmp:Rating>2</xmp:Rating>")},
      {"another prefix for the same namespace, the same prefix for another",
       Packet("xmlns:t=\"http://ns.adobe.com/tiff/1.0/\" t:Orientation=\"3\"",
              "<o:ImageWidth xmlns:o=\"urn:other\">5</o:ImageWidth>"
              "<exif:Data xmlns:exif=\"urn:other\" exif:PixelXDimension=\"9\"/>"),
       Packet("xmlns:t=\"http://ns.adobe.com/tiff/1.0/\" t:Orientation=\"1\"",
              "<o:ImageWidth xmlns:o=\"urn:other\">5</o:ImageWidth>"
              "<exif:Data xmlns:exif=\"urn:other\" exif:PixelXDimension=\"9\"/>")},
      {"no picture field", Packet("xmp:Rating=\"5\"", "<xmp:Label>Orientation</xmp:Label>"),
       Packet("xmp:Rating=\"5\"", "<xmp:Label>Orientation</xmp:Label>")},
      {"not well-formed, no field named", "<a><b></a>", "<a><b></a>"},
      {"not well-formed with a field", "<a tiff:Orientation=\"6\">", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::optional<std::string> Got = XmpForOutput(C.In, Out);
    if (C.Expected.empty()) {
      EXPECT_FALSE(Got.has_value());
      continue;
    }
    ASSERT_TRUE(Got.has_value());
    EXPECT_EQ(*Got, C.Expected);
  }
  // A turned output (mirrored) keeps the packet's Orientation.
  const std::string Turned = Packet("tiff:Orientation=\"2\" exif:PixelXDimension=\"10\"", "");
  EXPECT_EQ(XmpForOutput(Turned, TXmpPicture{20, 30, false}),
            Packet("tiff:Orientation=\"2\" exif:PixelXDimension=\"20\"", ""));
  // The padding takes up a longer or shorter value, so the packet keeps its length.
  const std::string Padded = Packet("tiff:ImageWidth=\"360\"", "", 100);
  for (const std::int32_t Width : {7, 360, 123456}) {
    const auto Got = XmpForOutput(Padded, TXmpPicture{Width, 5, true});
    ASSERT_TRUE(Got.has_value());
    EXPECT_EQ(Got->size(), Padded.size());
    EXPECT_NE(Got->find("tiff:ImageWidth=\"" + std::to_string(Width) + "\""), std::string::npos);
    EXPECT_TRUE(IsWellFormedXml(*Got));
  }
}

// The scanner keeps the XMP segments beside its slots, never takes one for
// the Exif segment, and the output carries them after the Exif segment: the
// main packet made true, its extended chunks byte for byte in their order.
TEST(XmpPacket, SegmentsTravelFromTheSourceToTheOutput) {
  const std::string Guid = "0123456789ABCDEF0123456789ABCDEF";
  const std::string Main = Packet("tiff:Orientation=\"6\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
                                  "xmpNote:HasExtendedXMP=\"" + Guid + "\"",
                                  "");
  const std::string Extended = Packet("xmp:Label=\"" + std::string(3000, 'L') + "\"", "");
  const std::string Chunk1 = ExtendedBody(Guid, Extended.size(), 0, Extended.substr(0, 1000));
  const std::string Chunk2 = ExtendedBody(Guid, Extended.size(), 1000, Extended.substr(1000));
  const std::string Stranger = ExtendedBody(std::string(32, 'F'), 10, 0, "0123456789");
  TTiffBuilder Tiff(false);
  Tiff.Short(0, 0x0112, {6});
  struct Case {
    const char* What;
    std::vector<std::string> Segments;  // between SOI and the scan
    std::vector<std::string> Bodies;    // APP1 bodies of the output after the Exif one
  };
  const Case Cases[] = {
      {"XMP after Exif, chunks in order",
       {ExifSegment(Tiff.Build()), JpegSegment(0xE1, XmpBody(Main)), JpegSegment(0xE1, Chunk1),
        JpegSegment(0xE1, Stranger), JpegSegment(0xE1, Chunk2)},
       {XmpBody(XmpForOutput(Main, {10, 10, true}).value()), Chunk1, Chunk2}},
      {"XMP before Exif, chunks out of order",
       {JpegSegment(0xE0, "JFIF"), JpegSegment(0xE1, XmpBody(Main)), JpegSegment(0xE1, Chunk2),
        JpegSegment(0xE1, Chunk1), ExifSegment(Tiff.Build())},
       {XmpBody(XmpForOutput(Main, {10, 10, true}).value()), Chunk2, Chunk1}},
      {"a chunk missing",
       {ExifSegment(Tiff.Build()), JpegSegment(0xE1, XmpBody(Main)), JpegSegment(0xE1, Chunk2)},
       {XmpBody(XmpForOutput(Main, {10, 10, true}).value())}},
      {"an extended packet that cannot be made true",
       {ExifSegment(Tiff.Build()), JpegSegment(0xE1, XmpBody(Main)),
        JpegSegment(0xE1, ExtendedBody(Guid, 20, 0, "<a tiff:Orientation=")),
        JpegSegment(0xE1, ExtendedBody(Guid, 20, 20, ""))},
       {XmpBody(XmpForOutput(Main, {10, 10, true}).value())}},
      {"no main packet", {ExifSegment(Tiff.Build()), JpegSegment(0xE1, Chunk1), JpegSegment(0xE1, Chunk2)}, {}},
      {"a main packet that cannot be made true",
       {ExifSegment(Tiff.Build()), JpegSegment(0xE1, XmpBody("<a tiff:Orientation=\"6\">"))}, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Bytes = JpegWith(C.Segments);
    TMemoryStream Source(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
    TimgData Data(255);
    ASSERT_TRUE(Data.ScanJpegSegments(Source));
    ASSERT_TRUE(Data.HasExif());
    EXPECT_EQ(Data.FExifInfo->GetTagInteger("Orientation"), 6);
    TJpegOutputInfo Info;
    Info.Width = 10;
    Info.Height = 10;
    const std::string Out = JpegWithMetadata(Data, JpegWith({}), Info);
    std::vector<std::string> Bodies = App1Bodies(Out);
    ASSERT_FALSE(Bodies.empty());
    EXPECT_EQ(Bodies.front().substr(0, 6), std::string("Exif\0\0", 6));
    Bodies.erase(Bodies.begin());
    EXPECT_EQ(Bodies, C.Bodies);
  }
}

// A photo of many XMP segments keeps only what stays within the bounds.
TEST(XmpPacket, TheScannerBoundsTheSegmentsItKeeps) {
  std::vector<std::string> Segments{ExifSegment(TTiffBuilder(true).Build())};
  const std::string Chunk = ExtendedBody(std::string(32, 'A'), 1u << 30, 0, std::string(65000, 'x'));
  for (int I = 0; I < 300; ++I) Segments.push_back(JpegSegment(0xE1, Chunk));
  const std::string Bytes = JpegWith(Segments);
  TMemoryStream Source(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
  TimgData Data(255);
  ASSERT_TRUE(Data.ScanJpegSegments(Source));
  EXPECT_EQ(Data.FSectionCount, 2);  // the Exif segment and the scan
  EXPECT_EQ(Data.FXmpSegments.size(), static_cast<std::size_t>(MaxXmpSegmentCount));
  std::size_t Kept = 0;
  for (const std::string& S : Data.FXmpSegments) Kept += S.size();
  EXPECT_LE(Kept, MaxXmpBytes);
  Data.Reset();
  EXPECT_TRUE(Data.FXmpSegments.empty());
}

// The corpus photos that carry XMP: exiftool reads the same XMP on the
// output except the fields made true, and finds no fault the photo did not
// have. One of them is first given an XMP Orientation of 6.
TEST(XmpPacket, CorpusPhotosKeepTheirXmp) {
  if (!ExiftoolInstalled()) GTEST_SKIP() << "exiftool is not installed";
  TTempDir Dir;
  const std::string Picture = ReadFile(CorpusPath("Sony_MavicaFD7_noexif.jpg"));
  std::string Turned = ReadFile(CorpusPath("BlueSquare_iptc_xmp.jpg"));
  const std::size_t At = Turned.find("tiff:Orientation=\"1\"");
  ASSERT_NE(At, std::string::npos);
  Turned[At + 18] = '6';
  const std::string TurnedName = Dir.Write("turned.jpg", Turned);
  const std::string Changed = "ImageWidth|ImageHeight|ExifImageWidth|ExifImageHeight|Orientation";
  for (const std::string& Source :
       {CorpusPath("BlueSquare_iptc_xmp.jpg"), CorpusPath("Canon_EOS-5D-MkIII_K6A7946.jpg"),
        CorpusPath("Nikon_COOLPIX-P6000_gps.jpg"), CorpusPath("Photoshop_iptc_keywords.jpg"), TurnedName}) {
    SCOPED_TRACE(Source);
    TimgData Data(255);
    ASSERT_TRUE(Data.ReadMetadataFile(Source));
    ASSERT_TRUE(Data.HasExif());
    ASSERT_FALSE(Data.FXmpSegments.empty());
    TJpegOutputInfo Info;
    Info.Width = 640;
    Info.Height = 480;
    const std::string Out = Dir.Write("out.jpg", JpegWithMetadata(Data, Picture, Info));

    const std::string Filter = " | grep -vE '\\] +(" + Changed + ") '";
    const std::string Before = RunExiftool("-a -XMP:all -G1 -s -n '" + Source + "'" + Filter);
    const std::string After = RunExiftool("-a -XMP:all -G1 -s -n '" + Out + "'" + Filter);
    EXPECT_FALSE(Before.empty());
    EXPECT_EQ(After, Before);
    EXPECT_EQ(RunExiftool("-s3 -XMP:Subject -XMP:Rating -XMP-microsoft:RatingPercent '" + Out + "'"),
              RunExiftool("-s3 -XMP:Subject -XMP:Rating -XMP-microsoft:RatingPercent '" + Source + "'"));
    const std::string Sizes = RunExiftool("-s3 -n -XMP-tiff:Orientation -XMP-tiff:ImageWidth -XMP-tiff:ImageHeight "
                                          "-XMP-exif:ExifImageWidth -XMP-exif:ExifImageHeight '" + Out + "'");
    for (const std::string& Line : Lines(Sizes)) EXPECT_TRUE(Line == "1" || Line == "640" || Line == "480") << Line;
    if (Source == TurnedName) {
      EXPECT_EQ(Sizes, "1\n640\n480\n640\n480\n");
    }

    // exiftool's checks of the file: nothing that the photo did not give.
    const auto Faults = [](const std::string& File) {
      std::set<std::string> S;
      for (std::string Line : Lines(RunExiftool("-validate -warning -error -a -s3 '" + File + "'")))
        if (Line.find("Validate") == std::string::npos) S.insert(Line);
      return S;
    };
    const std::set<std::string> Had = Faults(Source);
    for (const std::string& Fault : Faults(Out)) EXPECT_TRUE(Had.count(Fault)) << Fault;
  }
}

// The corpus photos of other formats that carry XMP: the packet exiftool
// reads there is found by walking the file, and a JPEG output of the photo
// carries it.
TEST(XmpPacket, PhotosOfOtherFormatsGiveTheirPacket) {
  const char* const Names[] = {"Photoshop_8x4_gray.psd", "Photoshop_8x12_all-metadata.png",
                               "Photoshop_8x12_32colors_alpha.gif", "Photoshop_balloon.jp2"};
  for (const char* Name : Names) {
    SCOPED_TRACE(Name);
    // The Photoshop file holds Exif data as well.
    const bool Exif = std::string(Name).find(".psd") != std::string::npos;
    TimgData Data(255);
    EXPECT_EQ(Data.ReadMetadataFile(CorpusPath(Name)), Exif);
    EXPECT_EQ(Data.HasMetadata(), Exif);
    ASSERT_EQ(Data.FXmpSegments.size(), 1u);
    const std::string Packet = Data.FXmpSegments[0].substr(2 + XmpSignature.size());
    EXPECT_NE(Packet.find("x:xmpmeta"), std::string::npos);
    EXPECT_TRUE(IsWellFormedXml(Packet));
    if (ExiftoolInstalled() && std::string(Name).find(".jp2") == std::string::npos) {
      // exiftool's own copy of the packet (a JPEG 2000 file's xml box is
      // read by it as XML, not as its XMP).
      const std::string Theirs = RunExiftool("-b -XMP '" + CorpusPath(Name) + "'");
      EXPECT_EQ(Packet, Theirs);
    }
    const std::string Out = JpegWithMetadata(Data, JpegWith({}), TJpegOutputInfo{});
    const std::vector<std::string> Bodies = App1Bodies(Out);
    ASSERT_EQ(Bodies.size(), Exif ? 2u : 1u);
    EXPECT_EQ(Bodies.back(), XmpSignature + Packet);
  }
  // Files that are not what they claim, cut ones and others give none.
  TTempDir Dir;
  const std::string Png = ReadFile(CorpusPath("Photoshop_8x12_all-metadata.png"));
  const std::string Psd = ReadFile(CorpusPath("Photoshop_8x4_gray.psd"));
  for (const std::string& Bytes : {Png.substr(0, Png.find("iTXt") + 20), Psd.substr(0, 60), std::string("GIF89a"),
                                   std::string("\0\0\0\x0CjP  \x0D\x0A\x87\x0A\xFF\xFF\xFF\xFFuuid", 20),
                                   std::string("BM not a photo")}) {
    TMemoryStream S(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
    EXPECT_EQ(ReadXmpPacket(S), "");
  }
  // A compressed iTXt chunk (zlib data of stored blocks), after another text
  // chunk; a packet too large for one segment goes out as an extended packet
  // that a small main packet names by its MD5 digest.
  auto Be32 = [](std::size_t V) {
    std::string S(4, '\0');
    for (int I = 0; I < 4; ++I) S[static_cast<std::size_t>(I)] = static_cast<char>((V >> (24 - 8 * I)) & 0xFF);
    return S;
  };
  auto Chunk = [&](const std::string& Type, const std::string& Data) { return Be32(Data.size()) + Type + Data + "CRC!"; };
  auto Stored = [&](const std::string& D) {
    std::uint32_t A = 1, B = 0;
    for (const char C : D) {
      A = (A + static_cast<std::uint8_t>(C)) % 65521;
      B = (B + A) % 65521;
    }
    std::string Z("\x78\x01", 2);
    for (std::size_t At = 0; At < D.size(); At += 65535) {
      const std::size_t N = std::min<std::size_t>(65535, D.size() - At);
      Z += static_cast<char>(At + N == D.size() ? 1 : 0);  // the last block
      Z += static_cast<char>(N & 0xFF);
      Z += static_cast<char>(N >> 8);
      Z += static_cast<char>(~N & 0xFF);
      Z += static_cast<char>((~N >> 8) & 0xFF);
      Z += D.substr(At, N);
    }
    return Z + Be32(B << 16 | A);
  };
  for (const std::size_t Size : {std::size_t{1000}, std::size_t{70000}}) {
    const std::string Packet = Packet_(Size);
    const std::string File = std::string("\x89PNG\r\n\x1A\n", 8) + Chunk("IHDR", std::string(13, '\1')) +
                             Chunk("iTXt", std::string("Comment\0\0\0\0\0x", 13)) +
                             Chunk("iTXt", std::string("XML:com.adobe.xmp\0\x01\0en\0\0", 24) + Stored(Packet)) +
                             Chunk("IEND", "");
    TMemoryStream S(std::vector<std::uint8_t>(File.begin(), File.end()));
    EXPECT_EQ(ReadXmpPacket(S), Packet);
    TimgData Data(255);
    EXPECT_FALSE(Data.ReadMetadataFile(Dir.Write("packed.png", File)));
    ASSERT_EQ(Data.FXmpSegments.size(), 1u);
    EXPECT_EQ(Data.FXmpSegments[0].substr(2 + XmpSignature.size()), Packet);
    const std::string Out = JpegWithMetadata(Data, JpegWith({}), TJpegOutputInfo{});
    const std::vector<std::string> Bodies = App1Bodies(Out);
    if (Size < 65000) {
      ASSERT_EQ(Bodies.size(), 1u);
      EXPECT_EQ(Bodies[0], XmpSignature + Packet);
      continue;
    }
    // The main packet and two chunks of the packet without its wrapper.
    ASSERT_EQ(Bodies.size(), 3u);
    const std::size_t From = Packet.find("<x:xmpmeta");
    const std::size_t To = Packet.rfind("</x:xmpmeta>") + 12;
    const std::string Extended = Packet.substr(From, To - From);
    std::string Joined;
    for (std::size_t I = 1; I < 3; ++I) {
      ASSERT_EQ(Bodies[I].compare(0, XmpExtensionSignature.size(), XmpExtensionSignature), 0);
      const std::string Guid = Bodies[I].substr(XmpExtensionSignature.size(), 32);
      EXPECT_NE(Bodies[0].find("xmpNote:HasExtendedXMP=\"" + Guid + "\""), std::string::npos);
      Joined += Bodies[I].substr(XmpExtensionSignature.size() + 32 + 8);
    }
    EXPECT_EQ(Joined, Extended);
    EXPECT_TRUE(IsWellFormedXml(Bodies[0].substr(XmpSignature.size())));
    if (ExiftoolInstalled()) {
      const std::string Name = Dir.Write("packed.jpg", Out);
      EXPECT_EQ(RunExiftool("-s3 -XMP:Label '" + Name + "'"), std::string(Size - 600, 'L') + "\n");
      EXPECT_EQ(RunExiftool("-validate -warning -a -s3 '" + Name + "'").find("XMP"), std::string::npos);
    }
  }
}

namespace {

// Head, then zeros up to Size bytes in all, without holding them; counts the
// bytes read.
class TZerosAfter : public TStream {
 public:
  TZerosAfter(std::string Head, std::int64_t Size) : FHead(std::move(Head)), FSize(Size) {}
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    const std::int64_t N = std::max<std::int64_t>(0, std::min(Count, FSize - FPos));
    auto* Out = static_cast<char*>(Buffer);
    for (std::int64_t i = 0; i < N; ++i)
      Out[i] = FPos + i < static_cast<std::int64_t>(FHead.size()) ? FHead[static_cast<std::size_t>(FPos + i)] : '\0';
    FPos += N;
    BytesRead += N;
    return N;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Position() const override { return FPos; }
  void SetPosition(std::int64_t Pos) override { FPos = Pos; }
  std::int64_t Size() const override { return FSize; }
  std::int64_t BytesRead = 0;

 private:
  std::string FHead;
  std::int64_t FSize, FPos = 0;
};

}  // namespace

// A PNG header followed by gigabytes of zeros: the zeros are no chunk, and
// the walk for the packet ends there instead of stepping through them.
TEST(XmpPacket, ThePngWalkEndsAtBytesThatAreNoChunk) {
  const std::string Ihdr = std::string("\0\0\0\x0DIHDR", 8) + std::string(13, '\1') + "CRC!";
  TZerosAfter S(std::string("\x89PNG\r\n\x1A\n", 8) + Ihdr, std::int64_t(2) << 30);
  EXPECT_EQ(ReadXmpPacket(S), "");
  EXPECT_LT(S.BytesRead, 100);
}

// The digest that names an extended packet, against md5sum: of a packet too
// large for one segment, and of a photo's extended packet that changes for
// the output (its Orientation), whose main packet then names the new one.
TEST(XmpPacket, TheExtendedPacketIsNamedByItsDigest) {
  if (std::system("md5sum --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "md5sum is not installed";
  TTempDir Dir;
  const std::string OldGuid(32, 'A');
  const std::string Main = Packet("xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" + OldGuid + "\"", "");
  const std::string Turned = Packet("tiff:Orientation=\"6\" xmp:Label=\"" + std::string(70000, 'T') + "\"", "");
  std::vector<std::string> Photo{XmpSegmentData(Main)};
  for (std::size_t At = 0; At < Turned.size(); At += 60000)
    Photo.push_back(std::string(2, '\0') + ExtendedBody(OldGuid, Turned.size(), At, Turned.substr(At, 60000)));
  for (const std::size_t Size : {std::size_t{66000}, std::size_t{200000}, std::size_t{0}}) {
    TimgData Data(255);
    if (Size > 0) Data.FXmpSegments.push_back(XmpSegmentData(Packet_(Size)));
    else Data.FXmpSegments = Photo;
    TJpegOutputInfo Info;
    Info.Width = Info.Height = 10;
    const std::vector<std::string> Bodies = App1Bodies(JpegWithMetadata(Data, JpegWith({}), Info));
    ASSERT_GE(Bodies.size(), 3u);
    const std::string Guid = Bodies[1].substr(XmpExtensionSignature.size(), 32);
    EXPECT_NE(Bodies[0].find("xmpNote:HasExtendedXMP=\"" + Guid + "\""), std::string::npos);
    EXPECT_NE(Guid, OldGuid);
    std::string Joined;
    for (std::size_t I = 1; I < Bodies.size(); ++I) Joined += Bodies[I].substr(XmpExtensionSignature.size() + 32 + 8);
    std::string Sum = RunCommand("md5sum '" + Dir.Write("extended.xml", Joined) + "'").substr(0, 32);
    for (char& C : Sum) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    EXPECT_EQ(Guid, Sum);
    if (Size == 0) {
      EXPECT_EQ(Joined, XmpForOutput(Turned, {10, 10, true}).value());
      EXPECT_NE(Joined.find("tiff:Orientation=\"1\""), std::string::npos);
      if (ExiftoolInstalled()) {
        const std::string Name = Dir.Write("turned.jpg", JpegWithMetadata(Data, JpegWith({}), Info));
        EXPECT_EQ(RunExiftool("-s3 -n -XMP-tiff:Orientation '" + Name + "'"), "1\n");
      }
    }
  }
}

// A TIFF photo's XMP packet (tag 700 of its first directory) goes to the
// output as a segment of its own, made true, not inside the Exif segment; a
// packet cut by the end of what is read goes nowhere.
TEST(XmpPacket, ATiffPhotosPacketGetsASegmentOfItsOwn) {
  TTempDir Dir;
  for (const bool Big : {false, true}) {
    SCOPED_TRACE(Big);
    const std::string Xmp = Packet("tiff:Orientation=\"6\" xmp:Rating=\"4\"", "");
    for (const bool Whole : {true, false}) {
      TTiffBuilder Tiff(Big);
      Tiff.Short(0, 0x0112, {6});
      Tiff.Ascii(0, 0x010F, "TiffCam");
      Tiff.Bytes(0, 0x02BC, 1, Whole ? Xmp : Xmp.substr(0, Xmp.size() - 30));
      TimgData Data(255);
      ASSERT_TRUE(Data.ReadMetadataFile(Dir.Write("photo.tif", Tiff.Build())));
      EXPECT_EQ(Data.FXmpSegments.size(), Whole ? 1u : 0u);
      TJpegOutputInfo Info;
      Info.Width = 20;
      Info.Height = 10;
      const std::vector<std::string> Bodies = App1Bodies(JpegWithMetadata(Data, JpegWith({}), Info));
      ASSERT_EQ(Bodies.size(), Whole ? 2u : 1u);
      EXPECT_EQ(Bodies[0].substr(0, 6), std::string("Exif\0\0", 6));
      EXPECT_EQ(Bodies[0].find("xmpmeta"), std::string::npos);
      if (Whole) {
        EXPECT_EQ(Bodies[1], XmpSignature + *XmpForOutput(Xmp, {20, 10, true}));
      }
    }
  }
}
