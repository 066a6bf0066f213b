#include "outputwrite.h"

#include <QFile>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "colour_profile.h"
#include "exiftags.h"
#include "iccprofile.h"
#include "jpegwrite.h"
#include "otherformats.h"
#include "vg_bitmap.h"
#include "vg_bitmap_image.h"
#include "vg_filter.h"
#include "vg_filter_codecs.h"
#include "vg_outputformats.h"
#include "vg_scaler.h"
#include "vg_streams.h"

std::string SaveParameters(const QString& FormatText, float Quality) {
  const TOutputFormat* F = OutputFormatNamed(FormatText.toStdString());
  if (!F || F->MaxQuality == 0) return std::string();
  // The quality control's left end writes the format's lowest quality.
  const long double Q = std::max(static_cast<long double>(F->MinQuality),
                                 std::nearbyint(static_cast<long double>(F->MaxQuality) * static_cast<long double>(Quality)));
  return "Quality=" + std::to_string(static_cast<long long>(Q)) + " ";
}

namespace {
// A JPEG of the picture, fitted into 160 x 160, for the Exif thumbnail. A
// picture more than twice that size is averaged straight down to it, each
// thumbnail pixel the mean of the photo's pixels it covers, in one pass over
// the picture as it is; smaller ones are stretched smoothly.
std::string ThumbnailOf(const TvgBitmap& Bitmap) {
  const QSize Size = QSize(Bitmap.Width(), Bitmap.Height()).scaled(160, 160, Qt::KeepAspectRatio);
  if (Size.isEmpty()) return std::string();
  TvgBitmap Thumb(Size.width(), Size.height());
  if (Size.width() * 2 <= Bitmap.Width() && Size.height() * 2 <= Bitmap.Height()) {
    AreaStretch(TvgConstPixelSpan{Bitmap.Bits(), Bitmap.Width(), Bitmap.Height(), Bitmap.Width()},
                QRectF(0, 0, Bitmap.Width(), Bitmap.Height()),
                TvgPixelSpan{Thumb.Bits(), Thumb.Width(), Thumb.Height(), Thumb.Width()},
                QRectF(0, 0, Thumb.Width(), Thumb.Height()), 1, false, 1);
  } else {
    const QImage Small = BitmapImage(Bitmap)
                             .scaled(Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (Small.size() != Size) return std::string();
    for (int y = 0; y < Small.height(); ++y)
      std::memcpy(Thumb.Bits() + static_cast<std::size_t>(y) * Small.width(), Small.constScanLine(y),
                  static_cast<std::size_t>(Small.width()) * 4);
  }
  TMemoryStream Encoded;
  if (!CreateDefaultFilter()->SaveToStream(Encoded, Thumb, "jpg", "Quality=75")) return std::string();
  return std::string(reinterpret_cast<const char*>(Encoded.Memory()), Encoded.Data().size());
}
}  // namespace

std::string EncodeOutput(const TvgBitmap& Bitmap, const QString& Name, const std::string& Params, const TimgData* Meta,
                         const std::string& PhotoIcc) {
  const QString Ext = Name.mid(RemoveFileExt(Name).size()).toLower();
  // A name of no output format is encoded as its extension says, and keeps
  // neither metadata nor profile.
  const TOutputFormat* Format = OutputFormatOfExtension(Ext.toStdString());
  const std::string Codec = Format ? std::string(Format->Codec) : Ext.mid(1).toStdString();
  TMemoryStream Encoded;
  // A damaged profile goes nowhere, and the pixels stay as they are.
  std::string Profile = IccProfileFromSegments(PhotoIcc);
  const bool Usable = Profile.empty() || IsUsableRgbProfile(Profile);
  if (!Usable) Profile.clear();
  const std::string NoSegments;
  const std::string& Icc = Usable ? PhotoIcc : NoSegments;
  // The encoder writes the profile or converts the pixels from it; a
  // profile added to the file is added below.
  const bool Converted = !Profile.empty() && Format && Format->Profile != TProfileKept::Added;
  if (Ext.size() < 2 ||
      !(Converted ? SaveToStreamWithProfile(Encoded, Bitmap, Codec, Params, Profile)
                  : CreateDefaultFilter()->SaveToStream(Encoded, Bitmap, Codec, Params)))
    throw EBatchError(QString("Could not encode the picture for %1.").arg(Name).toStdString());
  std::string Bytes(reinterpret_cast<const char*>(Encoded.Memory()), Encoded.Data().size());
  Encoded.Clear();
  if (!Format) return Bytes;
  if (Format->Codec == "jpg") {
    if (Meta) {
      TJpegOutputInfo Info;
      Info.Software = KSoftwareName;
      Info.Width = Bitmap.Width();
      Info.Height = Bitmap.Height();
      Info.MakeThumbnail = [&Bitmap] { return ThumbnailOf(Bitmap); };
      Info.Icc = Icc;
      Bytes = JpegWithMetadata(*Meta, Bytes, Info);
    } else {
      Bytes = JpegWithIcc(Bytes, Icc);
    }
    return Bytes;
  }
  if (Meta) {
    // Other formats keep what they can hold of it, made true as above.
    TJpegOutputInfo Info;
    Info.Software = KSoftwareName;
    Info.Width = Bitmap.Width();
    Info.Height = Bitmap.Height();
    Bytes = OutputWithMetadata(*Format, Bytes, *Meta, Info);
  }
  if (Format->Codec == "png") Bytes = PngWithIcc(Bytes, Profile);
  return Bytes;
}

namespace {
std::string SystemName(const QString& Name) { return QFile::encodeName(Name).toStdString(); }
QString FromSystemName(const std::string& Name) { return QFile::decodeName(QByteArray::fromStdString(Name)); }
}  // namespace

TOutputFile::TOutputFile(const QString& FirstName)
    : TNewFile([FirstName](long long n) { return SystemName(NumberedName(FirstName, n)); }) {}

QString TOutputFile::Name() const { return FromSystemName(FileName()); }

QString TOutputFile::OnDisk() const { return FromSystemName(PathOnDisk()); }

std::unique_ptr<TOutputFile> OpenOutputFile(const QString& FirstName) {
  return std::make_unique<TOutputFile>(FirstName);
}

int RemoveLeftTemporaries(const QString& Folder) { return RemoveLeftTemporaries(SystemName(Folder)); }

QString CreateFolders(const QString& Folder) { return FromSystemName(CreateFolders(SystemName(Folder))); }

void WriteEncoded(TOutputFile& Output, const std::string& Bytes) { Output.WriteAndPublish(Bytes.data(), Bytes.size()); }

QString FailedOutputMessage(const QString& Message, TOutputFile& Output) {
  if (Output.Remove()) return Message;
  QString Text = Message;
  while (Text.endsWith('.')) Text.chop(1);
  return Text + QString(". The incomplete file %1 is left behind.").arg(Output.OnDisk());
}

