// Reading a photo's metadata into its facts: the one place that talks to the
// metadata library.
#include "exiftags.h"
#include "iptctags.h"
#include "wactions.h"

namespace {
// The turn (clockwise, in degrees) and the mirroring that show a picture
// stored with an Exif orientation of 1 to 8 upright: mirrored left to right
// first, then turned. Anything else is taken as 1.
struct TOrientationTurn {
  int Rotation;
  bool Mirror;
};
TOrientationTurn TurnOfOrientation(std::int32_t Orientation) {
  switch (Orientation) {
    case 2: return {0, true};     // mirrored left to right
    case 3: return {180, false};
    case 4: return {180, true};   // upside down, i.e. mirrored top to bottom
    case 5: return {270, true};   // rows are the upright picture's columns
    case 6: return {90, false};
    case 7: return {90, true};    // rows are its columns, from the right, bottom up
    case 8: return {270, false};
    default: return {0, false};
  }
}

// The Exif tag lines, the photo's date and its orientation.
void ReadExifLines(TvgPhotoFacts& Item, TImageInfo& Exif) {
  Exif.RewindTags();
  TTagEntry Row;
  while (Exif.NextTagOfGroup(0, Row)) Item.Tags << TvgWatermarkItem::TagLine(Row.Description, Row.Value);

  Item.ImageDate = Exif.GetImageDate();

  // By its number: the mirrored values have no text of their own.
  const TOrientationTurn Turn = TurnOfOrientation(Exif.GetTagInteger("Orientation"));
  Item.Rotation = Turn.Rotation;
  Item.Mirror = Turn.Mirror;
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
