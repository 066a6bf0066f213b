// Feeds arbitrary bytes to the JPEG segment scanner and the TIFF reader
// (with the directory walk and the maker-note decoder behind both), then
// asks the EXIF and IPTC parts everything the program asks of them. The same
// bytes also go straight to the IPTC dataset parse and, as a maker note, to
// the maker-note decoder: the first byte picks the make, the byte order and
// the Exif version, the next two the note's place in the Exif data. They are
// also looked through for a PNG or Photoshop file's Exif data, and made the
// resources of a Photoshop segment whose thumbnail a JPEG output renews.
//
// Seeds: the small synthetic files of tests/fuzz/corpus/metadata plus the
// camera corpus, copied into a working folder at run time (never into the
// repository), e.g.
//   mkdir -p work/corpus work/seeds && cp tests/fuzz/corpus/metadata/* work/seeds/
//   for f in ../shared/corpus/photos/*.{jpg,tif,nef}; do head -c 262144 "$f" > work/seeds/${f##*/}; done
//   fuzz_metadata work/corpus work/seeds -fork=3 -max_len=262144 -timeout=10 -max_total_time=1200
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exiftags.h"
#include "iptctags.h"
#include "jpegwrite.h"
#include "makernotes.h"
#include "otherformats.h"

namespace {

void Query(TimgData& Data) {
  (void)Data.HasMetadata();
  (void)Data.HasIptc();
  if (!Data.FExifInfo) return;
  TImageInfo& Info = *Data.FExifInfo;
  Info.RewindTags();
  TTagEntry Row;
  std::size_t Total = 0;
  while (Info.NextTagOfGroup(0, Row)) Total += Row.Value.size() + Row.Description.size();
  (void)Total;
  (void)Info.GetImageDate();
  (void)Info.GetTagByName("Orientation");
  (void)Info.GetTagNumber("FocalLength");
  (void)Info.GetTagInteger("ExifImageWidth");
  (void)Info.TagValueByName("Make");
  std::size_t Maker = 0;
  Info.RewindTags();
  while (Info.NextTagOfGroup(1, Row)) Maker += Row.Value.size() + Row.RawBytes.size();
  (void)Maker;
  if (Data.FIptcInfo) {
    Data.FIptcInfo->ParseImageSegment();
    for (std::int32_t I = 0; I < Data.FIptcInfo->GetCount(); ++I) Total += Data.FIptcInfo->GetTag(I).Value.size();
    (void)Data.FIptcInfo->GetTagValue("keywords", "");
  }
}

void IptcBlock(const std::string& Bytes) {
  TIPTCdata Iptc(nullptr);
  Iptc.ParseIptcBlock(Bytes);
  std::size_t Total = 0;
  for (std::int32_t I = 0; I < Iptc.GetCount(); ++I) Total += Iptc.GetTag(I).Value.size();
  (void)Total;
  const std::size_t Half = Bytes.size() / 2;
  (void)MergeCommaLists(Bytes.substr(0, Half), Bytes.substr(Half));
  (void)Iptc.AddTagByName("Keywords", Bytes.substr(0, 64));
}

void MakerNote(const std::string& Bytes) {
  if (Bytes.size() < 3) return;
  static const char* const Makes[] = {"NIKON CORPORATION", "NIKON", "OLYMPUS OPTICAL", "CASIO",
                                      "FUJIFILM", "Canon", "SEIKO EPSON CORP.", "SANYO",
                                      "MINOLTA CO.,LTD", "KONICA MINOLTA"};
  const auto Sel = static_cast<std::uint8_t>(Bytes[0]);
  TimgData Parent(255);
  TImageInfo Info(&Parent, 255);
  Info.FMake = Makes[(Sel & 0x0F) % 10];
  Info.FModel = "NIKON D70";
  Info.FBigEndian = (Sel & 0x80) != 0;
  Info.FFromTiff = (Sel & 0x40) != 0;
  Info.FExifVersion = (Sel & 0x20) ? "0220" : (Sel & 0x10) ? "" : "0210";
  Info.FBuffer = Bytes.substr(3);
  const std::size_t Place =
      (static_cast<std::uint8_t>(Bytes[1]) | static_cast<std::size_t>(static_cast<std::uint8_t>(Bytes[2])) << 8) %
      (Info.FBuffer.size() + 1);
  Info.FMakerNoteData = Info.FBuffer.substr(Place);
  Info.FMakerNotePos = static_cast<std::int32_t>(Place + 1);
  DecodeImageMakerNote(Info);
  std::size_t Total = 0;
  for (std::int32_t I = 0; I < Info.TagCount(); ++I) Total += Info.TagAt(I).Value.size();
  (void)Total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Bytes, std::size_t Size) {
  std::vector<std::uint8_t> Copy(Bytes, Bytes + Size);
  {
    TimgData Data(255);
    TMemoryStream Stream(Copy);
    try {
      Data.ScanJpegSegments(Stream);  // the file reader catches what escapes here
    } catch (...) {
    }
    Query(Data);
  }
  {
    TimgData Data(255);
    TMemoryStream Stream(Copy);
    Data.FFromTiff = true;
    try {
      Data.ReadTiffMetadata(Stream);
    } catch (...) {
    }
    Data.FFromTiff = false;
    Query(Data);
  }
  {
    TMemoryStream Stream(Copy);
    (void)ReadOtherFormatExif(Stream);
  }
  const std::string Text(reinterpret_cast<const char*>(Copy.data()), Copy.size());
  if (Text.size() <= 65535 - 16) {
    const std::size_t Length = 2 + 14 + Text.size();
    std::string Segment("\xFF\xED", 2);
    Segment += static_cast<char>(Length >> 8);
    Segment += static_cast<char>(Length & 0xFF);
    Segment += std::string("Photoshop 3.0\0", 14) + Text;
    (void)PhotoshopSegmentForOutput(Segment, std::string("\xFF\xD8\xFF\xC0\0\x0B\x08\0\x10\0\x10\x01\x01\x11\0\xFF\xD9", 17));
  }
  IptcBlock(Text);
  MakerNote(Text);
  return 0;
}
