/*
 * Builds output file names by string work alone. The base name comes from the photo's name, its
 * index or its modification date. Prefix, suffix, folder and extension are then joined around it,
 * and numbered variants are made for names already taken. Paths are split only at "/".
 */
#include "outputnaming.h"

#include <QFile>

#include "vg_outputformats.h"


QString OutputExtension(const QString& FormatText) {
  const TOutputFormat* F = OutputFormatNamed(FormatText.toStdString());
  return F ? QString::fromUtf8(F->Extension.data(), static_cast<qsizetype>(F->Extension.size())) : QString();
}

QString RemoveFileExt(const QString& FileName) {
  const int Dot = FileName.lastIndexOf('.');
  // A dot before the last "/" belongs to a folder, so the name has no extension and is returned
  // whole.
  if (Dot < 0 || Dot < FileName.lastIndexOf('/')) return FileName;
  return FileName.left(Dot);
}

// Without any "/", lastIndexOf gives -1, so left(0) returns an empty string.
QString ExtractFilePath(const QString& FileName) { return FileName.left(FileName.lastIndexOf('/') + 1); }

QString SafeFileNameChars(const QString& S) {
  QString R = S;
  for (QChar& C : R)
    if (C == '"' || C == '\'' || C == ',' || C == '/' || C == '\\') C = '-';
  return R;
}

QString FormatFileDate(const QString& DateFormat, TDateTime FileDate) {
  return SafeFileNameChars(QString::fromStdString(FormatDateTime(DateFormat.toStdString(), FileDate)));
}

QString BatchBaseName(TBatchNaming Naming, const QString& PhotoFileName, int Index, const QString& DateFormat) {
  switch (Naming) {
    case TBatchNaming::OriginalName: {
      const QString Name = PhotoFileName.mid(PhotoFileName.lastIndexOf('/') + 1);
      return RemoveFileExt(Name);
    }
    case TBatchNaming::ImageIndex:
      return QString::number(Index);
    case TBatchNaming::FileDate: {
      // A file that cannot be examined has no date: day 0.
      TDateTime Date = 0;
      // A failed lookup resets Date, so an unreadable file always formats day 0.
      if (!FileModificationDate(QFile::encodeName(PhotoFileName).toStdString(), Date)) Date = 0;
      return FormatFileDate(DateFormat, Date);
    }
  }
  // Reached only for a value outside the three enumerators.
  return QString();
}

QString OutputName(const TOutputNaming& N, const QString& PhotoFileName, int Index) {
  return N.Dest + N.Prefix + BatchBaseName(N.Naming, PhotoFileName, Index, N.DateFormat) + N.Suffix + N.Ext;
}

QString NumberedName(const QString& FirstName, long long n) {
  if (n == 0) return FirstName;
  const QString Base = RemoveFileExt(FirstName);
  // Base.size() marks where the extension begins: "out/photo.jpg" with n 2 gives Base "out/photo",
  // then "-2", then ".jpg".
  return Base + "-" + QString::number(n) + FirstName.mid(Base.size());
}

QString SkippedPhotosText(const QStringList& FileNames) {
  if (FileNames.isEmpty()) return QString();
  QStringList Names;
  for (const QString& F : FileNames) Names << F.mid(F.lastIndexOf('/') + 1);
  // The two-string arg fills %2 and %3 in one pass, so a file name containing "%3" is not
  // substituted again.
  return QString("%1 %2 could not be read: %3")
      .arg(FileNames.size())
      .arg(FileNames.size() == 1 ? "photo" : "photos", Names.join(", "));
}
