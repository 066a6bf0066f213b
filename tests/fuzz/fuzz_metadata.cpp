// Feeds arbitrary bytes to the JPEG segment scanner and the TIFF reader
// (with the directory walk behind both), then asks the EXIF part everything
// the program asks of it.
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
  return 0;
}
