// The names of the output files: the extension of a format, the base name of
// a photo's output, and the creation of an output file under the first free
// name, never replacing anything that stands under a name.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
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

// A failure to write an output file; the message names the file and the cause.
class EBatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the output file exclusively under FirstName, or, when a file or
// folder of that name exists (or appears meanwhile), or an output still being
// written holds it, under the first free name of (FirstName without
// extension) + "-" + n + extension, n = 1, 2, ... Returns the name taken; the
// file exists, empty, when this returns. EBatchError when the file cannot be
// created for any other reason.
QString CreateOutputFile(const QString& FirstName);

// The calls through which an output is made and named. Tests put failing
// ones in place to act as file systems that lack what they do.
// Opens an unnamed file in the folder DirFd (open with O_TMPFILE added to
// Flags); FAT, exFAT, FUSE and some network file systems have none.
using TOpenUnnamedCall = int (*)(int DirFd, int Flags, unsigned Mode);
extern TOpenUnnamedCall OpenUnnamedCall;
// Makes a new name for a file (linkat); FAT and exFAT have no links.
using TLinkCall = int (*)(int FromDirFd, const char* From, int ToDirFd, const char* To, int Flags);
extern TLinkCall LinkCall;
// Renames a file only when nothing stands under the new name (renameat2
// with RENAME_NOREPLACE); some file systems do not offer it.
using TRenameNoReplaceCall = int (*)(int FromDirFd, const char* From, int ToDirFd, const char* To);
extern TRenameNoReplaceCall RenameNoReplaceCall;

class TOutputFile;

// Opens the output for FirstName. Its name is chosen now as CreateOutputFile
// chooses it, but the file takes it only in Publish, once complete: where
// the file system allows it the file stays unnamed while it is written,
// elsewhere it is written under a hidden temporary name in the same folder
// (see RemoveLeftTemporaries). A process killed meanwhile leaves nothing
// under an output's name. EBatchError when it cannot be made, with the same
// messages as CreateOutputFile.
std::unique_ptr<TOutputFile> OpenOutputFile(const QString& FirstName);

// Removes from Folder the hidden temporaries that outputs of an earlier
// batch left when their process was killed: only names this program gives
// them, only plain files, only those no running process of this program
// still writes. Returns how many it removed; what cannot be removed stays.
int RemoveLeftTemporaries(const QString& Folder);

// An output file made by OpenOutputFile, with the handle that made it.
class TOutputFile {
 public:
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // The name the file has, or will have once published.
  const QString& Name() const { return FName; }
  int Handle() const { return FFd; }
  // True while the file does not have its name yet (unnamed, or under its
  // hidden temporary name).
  bool Unnamed() const { return !FNamed; }
  // The path of the file on the disk as it stands: its name, its hidden
  // temporary name, or empty while it is unnamed.
  QString OnDisk() const;
  // True while the name (or the temporary name) still names the file that
  // the handle made (not a link or another file put in its place); always
  // for an unnamed file.
  bool StillOurs() const;
  // Gives the written file its name: the one chosen when it was opened or,
  // when a file, folder or link of that name has appeared since, the first
  // free one counted from the first name; nothing that stands under a name
  // is ever replaced. Name() is the name it got. EBatchError when it cannot
  // be named; a temporary file then stays as it is.
  void Publish();
  // Removes the file (an unnamed file just goes when its handle closes).
  // False when it is still there because the folder does not allow its
  // removal.
  bool Remove();

 private:
  friend std::unique_ptr<TOutputFile> OpenOutputFile(const QString& FirstName);
  TOutputFile(QString FirstName, QString Name, int Fd, int DirFd, QByteArray Temporary);
  void Release();
  // Gives a file under its temporary name the name Leaf: false when
  // something stands under Leaf.
  bool NameTemporary(const QByteArray& Leaf);

  QString FFirstName;
  QString FName;
  int FFd;
  int FDirFd;
  // The hidden name of a file written under one, until it is published.
  QByteArray FTemporary;
  bool FNamed = false;
  // The name is kept from other outputs of this process until published.
  bool FHeld = true;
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
