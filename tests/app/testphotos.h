// Small photo files made at test or bench time: a solid JPEG, optionally with
// an EXIF block carrying an orientation and a date.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>

#include "vg_bitmap.h"

// Writes a W x H picture of one colour (straight ARGB) through the image
// service. The format follows SaveAs's extension; the file is then renamed to
// FileName, so names of any extension can hold a JPEG.
inline bool MakePhoto(const QString& FileName, int W, int H, std::uint32_t Color = 0xFF3080C0,
                      const QString& SaveAs = "jpg") {
  TvgBitmap B(W, H);
  B.Clear(SwapRedBlue(Color));
  const QString Temp = FileName + ".tmp." + SaveAs;
  B.SaveToFile(Temp.toStdString(), SaveAs == "jpg" ? "Quality=90" : "");
  QFile::remove(FileName);
  return QFile::rename(Temp, FileName);
}

namespace TestExif {
inline void Put16(QByteArray& B, int V) {
  B.append(char(V & 0xFF));
  B.append(char((V >> 8) & 0xFF));
}
inline void Put32(QByteArray& B, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) B.append(char((V >> (8 * i)) & 0xFF));
}
}  // namespace TestExif

// An APP1 EXIF segment (little-endian TIFF) with Make, Orientation and
// DateTime in IFD0; Orientation 0 leaves the tag out, an empty date too.
inline QByteArray ExifSegment(int Orientation, const QByteArray& DateTime, const QByteArray& Make = "Lumirex Test") {
  using namespace TestExif;
  struct Entry { int Tag, Type; QByteArray Data; std::uint32_t Count; };
  QVector<Entry> Entries;
  Entries.push_back({0x010F, 2, Make + '\0', std::uint32_t(Make.size() + 1)});
  if (Orientation) {
    QByteArray V;
    Put16(V, Orientation);
    Put16(V, 0);
    Entries.push_back({0x0112, 3, V, 1});
  }
  if (!DateTime.isEmpty()) Entries.push_back({0x0132, 2, DateTime + '\0', std::uint32_t(DateTime.size() + 1)});
  QByteArray Tiff("II");
  Put16(Tiff, 42);
  Put32(Tiff, 8);
  const int IfdSize = 2 + 12 * Entries.size() + 4;
  QByteArray Data;
  Put16(Tiff, Entries.size());
  for (const Entry& E : Entries) {
    Put16(Tiff, E.Tag);
    Put16(Tiff, E.Type);
    Put32(Tiff, E.Count);
    if (E.Data.size() <= 4) {
      QByteArray V = E.Data;
      V.resize(4, '\0');
      Tiff.append(V);
    } else {
      Put32(Tiff, std::uint32_t(8 + IfdSize + Data.size()));
      Data.append(E.Data);
      if (Data.size() % 2) Data.append('\0');
    }
  }
  Put32(Tiff, 0);
  Tiff.append(Data);
  QByteArray Seg("\xFF\xE1", 2);
  const int Len = 2 + 6 + Tiff.size();
  Seg.append(char((Len >> 8) & 0xFF));
  Seg.append(char(Len & 0xFF));
  Seg.append(QByteArray("Exif\0\0", 6));
  Seg.append(Tiff);
  return Seg;
}

// Puts an EXIF segment right after a JPEG file's start marker.
inline bool AddExif(const QString& FileName, int Orientation, const QByteArray& DateTime) {
  QFile F(FileName);
  if (!F.open(QIODevice::ReadOnly)) return false;
  QByteArray Bytes = F.readAll();
  F.close();
  if (Bytes.size() < 2 || uchar(Bytes[0]) != 0xFF || uchar(Bytes[1]) != 0xD8) return false;
  Bytes.insert(2, ExifSegment(Orientation, DateTime));
  if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return F.write(Bytes) == Bytes.size();
}
