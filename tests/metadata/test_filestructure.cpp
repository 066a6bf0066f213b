// The bounded walks through JPEG 2000 boxes and Photoshop image resources,
// and the bounded inflate: what each gives for well-formed data, and where
// each stops on damaged or hostile data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filestructure.h"
#include "vg_streams.h"
#include "xmppacket.h"

namespace {

std::string Be32(std::uint64_t V) {
  std::string S;
  for (int Shift = 24; Shift >= 0; Shift -= 8) S += static_cast<char>(V >> Shift & 0xFF);
  return S;
}
std::string Be64(std::uint64_t V) { return Be32(V >> 32) + Be32(V & 0xFFFFFFFF); }
std::string Box(const std::string& Type, const std::string& Data) { return Be32(8 + Data.size()) + Type + Data; }

// "type@data-offset+data-size" for every box the walk visits.
std::string Boxes(const std::string& File, std::uint64_t At, std::uint64_t End, std::size_t MaxBoxes = 1000) {
  std::string Seen;
  WalkJp2Boxes(TStringReader(File), At, End, MaxBoxes, [&](const TJp2Box& B) {
    Seen += B.Type + "@" + std::to_string(B.DataAt) + "+" + std::to_string(B.DataSize()) + " ";
    return true;
  });
  return Seen;
}

// A Photoshop file: header, 4 bytes of colour mode data, the resource
// section (of Length bytes when given, else its true length), no layers.
std::string Psd(const std::string& Resources, std::int64_t Length = -1, const std::string& After = "") {
  std::string F = "8BPS" + std::string("\0\1", 2) + std::string(6, '\0') + std::string("\0\3", 2) + Be32(1) + Be32(1) +
                  std::string("\0\x08\0\x03", 4) + Be32(4) + "mode";
  F += Be32(Length < 0 ? Resources.size() : static_cast<std::uint64_t>(Length)) + Resources;
  return F + After;
}
std::string Resource(std::uint16_t Id, const std::string& Name, const std::string& Data) {
  std::string R = "8BIM";
  R += static_cast<char>(Id >> 8);
  R += static_cast<char>(Id & 0xFF);
  R += static_cast<char>(Name.size());
  R += Name;
  if ((Name.size() + 1) % 2) R += '\0';
  R += Be32(Data.size()) + Data;
  if (Data.size() % 2) R += '\0';
  return R;
}

// "id:data" for every resource the walk visits.
std::string Resources(const std::string& File, std::size_t MaxResources = 100000) {
  std::string Seen;
  const TStringReader Reader(File);
  WalkPsdResources(Reader, MaxResources, [&](const TPsdResource& R) {
    std::string Data;
    EXPECT_TRUE(Reader.Read(R.DataAt, R.Size, Data));
    Seen += std::to_string(R.Id) + ":" + Data + " ";
    return true;
  });
  return Seen;
}

std::string Deflated(const std::string& D) {
  uLongf N = compressBound(static_cast<uLong>(D.size()));
  std::string Out(N, '\0');
  compress2(reinterpret_cast<Bytef*>(Out.data()), &N, reinterpret_cast<const Bytef*>(D.data()),
            static_cast<uLong>(D.size()), 9);
  Out.resize(N);
  return Out;
}

}  // namespace

TEST(FileStructure, Jp2BoxWalkStopsAtTheFirstBoxThatDoesNotFit) {
  const std::string Signature = Box("jP  ", "\r\n\x87\n");
  const struct {
    const char* Case;
    std::string File;
    std::string Seen;
  } Cases[] = {
      {"plain boxes", Signature + Box("ftyp", "jp2 ") + Box("jp2h", "12345678"),
       "jP  @8+4 ftyp@20+4 jp2h@32+8 "},
      {"64-bit length", Signature + Be32(1) + "uuid" + Be64(16 + 3) + "abc" + Box("free", ""),
       "jP  @8+4 uuid@28+3 free@39+0 "},
      {"length 0 runs to the end", Signature + Be32(0) + "jp2c" + "rest", "jP  @8+4 jp2c@20+4 "},
      {"length below the header", Signature + Be32(7) + "free" + "xxxxxxxx", "jP  @8+4 "},
      {"length past the end", Signature + Be32(13) + "free" + "abcd", "jP  @8+4 "},
      {"64-bit length below its header", Signature + Be32(1) + "free" + Be64(15) + "x", "jP  @8+4 "},
      {"64-bit length cut", Signature + Be32(1) + "free" + "\0\0\0", "jP  @8+4 "},
      {"huge 64-bit length", Signature + Be32(1) + "free" + Be64(~0ull) + "x", "jP  @8+4 "},
      {"fewer than 8 bytes left", Signature + "1234567", "jP  @8+4 "},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    EXPECT_EQ(Boxes(C.File, 0, C.File.size()), C.Seen);
  }
  // The boxes inside a box: its end bounds them, and a box count bounds a walk.
  const std::string Header = Box("jp2h", Box("ihdr", "1234") + Box("colr", "xyz") + Box("free", ""));
  const std::string File = Signature + Header + Box("jp2c", "data");
  EXPECT_EQ(Boxes(File, 20, 12 + Header.size()), "ihdr@28+4 colr@40+3 free@51+0 ");
  EXPECT_EQ(Boxes(File, 20, 12 + Header.size() - 1), "ihdr@28+4 colr@40+3 ");
  EXPECT_EQ(Boxes(File, 0, File.size(), 2), "jP  @8+4 jp2h@20+" + std::to_string(Header.size() - 8) + " ");
}

TEST(FileStructure, PsdResourceWalkKeepsEveryResourceInsideItsSection) {
  const std::string Two = Resource(1028, "", "abc") + Resource(1039, "ICC", "prof") + Resource(1060, "x", "xmp!!");
  EXPECT_EQ(Resources(Psd(Two)), "1028:abc 1039:prof 1060:xmp!! ");
  EXPECT_EQ(Resources(Psd(Two), 2), "1028:abc 1039:prof ");
  // The odd-sized last resource may end the section without its padding byte.
  const std::string Odd = Resource(1028, "ab", "odd");
  EXPECT_EQ(Resources(Psd(Odd, static_cast<std::int64_t>(Odd.size()) - 1, "\0\0\0\0pix")), "1028:odd ");
  // A resource whose data runs past the section is not visited, even with the
  // file's next bytes there to read; neither is any resource of a section
  // that runs past the end of the file.
  const std::string Layers = Be32(0) + "pixels";
  EXPECT_EQ(Resources(Psd(Two, static_cast<std::int64_t>(Two.size()) - 2, Layers)), "1028:abc 1039:prof ");
  EXPECT_EQ(Resources(Psd(Two, static_cast<std::int64_t>(Two.size()) + 100, Layers)), "");
  // Not "8BIM": the walk ends there; so it does at a size field past the
  // section (behind a long name).
  EXPECT_EQ(Resources(Psd(Resource(1028, "", "abc") + "8BIX" + Two)), "1028:abc ");
  const std::string LongName = std::string("8BIM\x04\x04\x05", 7) + "abcde";
  EXPECT_EQ(Resources(Psd(Two + LongName, -1, Be32(0) + Layers)), "1028:abc 1039:prof 1060:xmp!! ");
  // A file cut in its header or colour mode data has no resources.
  EXPECT_EQ(Resources(Psd(Two).substr(0, 28)), "");
  EXPECT_EQ(Resources(Psd(Two).substr(0, 33)), "");
}

// A Photoshop XMP resource whose size runs past the resource section was
// read on into the layer data after it, and all of it went out as the packet.
TEST(FileStructure, PhotoshopXmpRunningPastItsSectionIsNotTaken) {
  const std::string Xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  const std::string After = Be32(0) + std::string(64, '\x80');
  for (const std::size_t Over : {0, 1, 20}) {
    SCOPED_TRACE(Over);
    const std::string Section = std::string("8BIM\x04\x24\0\0", 8) + Be32(Xmp.size() + Over) + Xmp;
    const std::string File = Psd(Section, -1, After);
    TMemoryStream S(std::vector<std::uint8_t>(File.begin(), File.end()));
    EXPECT_EQ(ReadXmpPacket(S), Over == 0 ? Xmp : "");
  }
}

TEST(FileStructure, InflateGivesTheWholeStreamWithinItsLimitOrNothing) {
  const std::string Text(100000, 'z');
  const std::string Z = Deflated(Text);
  const struct {
    const char* Case;
    std::string Data;
    std::size_t Max;
    bool Taken;
  } Cases[] = {
      {"at the limit", Z, Text.size(), true},
      {"one byte over", Z, Text.size() - 1, false},
      {"bytes after the stream", Z + "trailing", Text.size(), true},
      {"cut in its check value", Z.substr(0, Z.size() - 1), Text.size(), false},
      {"cut in its data", Z.substr(0, Z.size() / 2), Text.size(), false},
      {"no data", "", Text.size(), false},
      {"not zlib", "plain text, not deflated", Text.size(), false},
      {"empty stream", Deflated(""), 0, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const std::optional<std::string> Out = InflateBounded(C.Data.data(), C.Data.size(), C.Max);
    ASSERT_EQ(Out.has_value(), C.Taken);
    if (C.Taken) {
      EXPECT_EQ(*Out, Text.substr(0, C.Max));
    }
  }
}
