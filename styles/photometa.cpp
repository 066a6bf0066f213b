// Reading a photo's metadata into its facts: the one place that talks to the
// metadata library.
#include "exiftags.h"
#include "iptctags.h"
#include "wactions.h"

namespace {
// The orientation texts of the tag table; the degree sign is the byte 0xB0.
const std::string KClockwise90 = "Clockwise 90\xB0";
const std::string KCounterClockwise90 = "CounterClockwise 90\xB0";
const std::string KRotated180 = "Rotated 180\xB0";

// The Exif tag lines, the photo's date and its turn.
void ReadExifLines(TvgPhotoFacts& Item, TImageInfo& Exif) {
  Exif.RewindTags();
  TTagEntry Row;
  while (Exif.NextTagOfGroup(0, Row)) Item.Tags << TvgWatermarkItem::TagLine(Row.Description, Row.Value);

  Item.ImageDate = Exif.GetImageDate();

  const std::string Orientation = Exif.GetTagByName("Orientation").Value;
  if (Orientation == KClockwise90) Item.Rotation = 270;
  else if (Orientation == KCounterClockwise90) Item.Rotation = 90;
  else if (Orientation == KRotated180) Item.Rotation = 180;
}
}  // namespace

std::shared_ptr<TimgData> ReadFileMetadata(const QString& FileName) {
  auto Data = std::make_shared<TimgData>(255);
  Data->ReadMetadataFile(FileName.toStdString());
  return Data;
}

std::shared_ptr<TimgData> TvgWatermarkItem::ReadMetadata() const { return ReadFileMetadata(FileName); }

void ReadPhotoMetadata(const QString& FileName, TvgPhotoFacts& Item) {
  Item.Tags.clear();
  auto Data = std::make_shared<TimgData>(255);
  if (!Data->ReadMetadataFile(FileName.toStdString())) return;
  const bool HasExif = Data->HasExif() && Data->FExifInfo;
  Item.HasExif = HasExif;
  if (HasExif) ReadExifLines(Item, *Data->FExifInfo);

  // Then one line per IPTC dataset, in dataset order, also for a photo
  // without Exif data: a text macro of a dataset the photo has must find it.
  if (Data->HasIptc() && Data->FIptcInfo) {
    TIPTCdata& Iptc = *Data->FIptcInfo;
    Iptc.ParseImageSegment();
    for (std::int32_t I = 0; I < Iptc.GetCount(); ++I) {
      const TTagEntry Dataset = Iptc.GetTag(I);
      Item.Tags << TvgWatermarkItem::TagLine(Dataset.Description, Dataset.Value);
    }
  }
}
