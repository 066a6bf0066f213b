// The names of the output files: the extension of a format, the base name of
// a photo's output, and the creation of an output file under the first free
// name, never replacing anything that stands under a name.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <sys/types.h>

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

enum class TBatchNaming { OriginalName, ImageIndex, FileDate };

// The base of an output name before prefix, suffix and extension: the
// photo's name without folder and last extension, its 0-based position, or
// the file's modification date in DateFormat with unsafe characters replaced.
QString BatchBaseName(TBatchNaming Naming, const QString& PhotoFileName, int Index, const QString& DateFormat);

// The date part of a date-named output: FileDate formatted with DateFormat,
// then passed through SafeFileNameChars.
QString FormatFileDate(const QString& DateFormat, TDateTime FileDate);

// A failure to write an output file; the message names the file and the cause.
class EBatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the output file exclusively under FirstName, or, when a file or
// folder of that name exists (or appears meanwhile), under the first free
// name of (FirstName without extension) + "-" + n + extension, n = 1, 2, ...
// Returns the name taken; the file exists, empty, when this returns. With Fd
// the handle that created it stays open and is handed back, so that the
// output is written through it and never through whatever may later stand
// under that name; without, it is closed. EBatchError when the file cannot
// be created for any other reason.
QString CreateOutputFile(const QString& FirstName, int* Fd = nullptr);

// An output file made by CreateOutputFile, with the handle that made it.
class TOutputFile {
 public:
  TOutputFile(QString Name, int Fd) : FName(std::move(Name)), FFd(Fd) {}
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  const QString& Name() const { return FName; }
  int Handle() const { return FFd; }
  // True while the name still names the file that the handle made (not a
  // link or another file put in its place).
  bool StillOurs() const;
  // Removes the file when the name still names it. False when it is still
  // there because the folder does not allow its removal.
  bool Remove();

 private:
  QString FName;
  int FFd;
};

// "N photos could not be read: a.jpg, b.jpg" (one photo: "1 photo could not
// be read: a.jpg"); empty for no file.
QString SkippedPhotosText(const QStringList& FileNames);

// Makes Folder with every folder missing on its way. Returns an empty text
// when it stands as a folder then, else the reason it cannot: the system's
// ("Permission denied", "Read-only file system") or "A file of that name
// exists" / "<path> is a file" when a file stands where a folder must be.
QString CreateFolders(const QString& Folder);
// The call that makes one folder (::mkdir); tests put failing ones in its place.
using TMakeDirCall = int (*)(const char* Path, mode_t Mode);
extern TMakeDirCall MakeDirCall;
