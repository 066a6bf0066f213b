// The names of the output files: the extension of a format, the base name of
// a photo's output, its whole name, and the names it may take instead when
// that one is taken. Names only: the files themselves are made by the output
// writer.
#pragma once

#include <QString>
#include <QStringList>

#include "vg_datetime.h"

// The extension of an output format's text ("JPEG" gives ".jpg"); empty for
// a text that is no output format.
QString OutputExtension(const QString& FormatText);
// Everything before the last "." of the file name part; the folder part is
// kept ("a/photo.final.jpg" gives "a/photo.final", "a.b/photo" stays).
QString RemoveFileExt(const QString& FileName);
// The folder part of a path, up to and including its last "/"; empty
// without one.
QString ExtractFilePath(const QString& FileName);

// A copy with each double quote, apostrophe, comma, slash and backslash
// replaced by "-".
QString SafeFileNameChars(const QString& S);

enum class TBatchNaming { OriginalName, ImageIndex, FileDate };

// The base of an output name before prefix, suffix and extension: the
// photo's name without folder and last extension, its 0-based position, or
// the file's modification date in DateFormat with unsafe characters replaced.
QString BatchBaseName(TBatchNaming Naming, const QString& PhotoFileName, int Index, const QString& DateFormat);

// The date part of a date-named output: FileDate formatted with DateFormat,
// then passed through SafeFileNameChars.
QString FormatFileDate(const QString& DateFormat, TDateTime FileDate);

// How a batch names its outputs.
struct TOutputNaming {
  // The destination folder ending in "/", or empty for the current folder.
  QString Dest;
  QString Ext;  // with its dot
  QString Prefix;
  QString Suffix;
  TBatchNaming Naming = TBatchNaming::OriginalName;
  QString DateFormat;
};

// The whole name of a photo's output before any clash with a name already
// taken: Dest + Prefix + BatchBaseName + Suffix + Ext.
QString OutputName(const TOutputNaming& N, const QString& PhotoFileName, int Index);

// The n-th name an output may take when the ones before are taken: FirstName
// itself for 0, then (FirstName without extension) + "-" + n + extension
// ("out/photo.jpg" gives "out/photo-2.jpg", "out/noext" gives "out/noext-1").
QString NumberedName(const QString& FirstName, long long n);

// "N photos could not be read: a.jpg, b.jpg" (one photo: "1 photo could not
// be read: a.jpg"); empty for no file.
QString SkippedPhotosText(const QStringList& FileNames);
