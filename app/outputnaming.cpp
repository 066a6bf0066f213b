#include "outputnaming.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appfuncs.h"

QString OutputExtension(const QString& FormatText) {
  if (FormatText == "JPEG") return ".jpg";
  if (FormatText == "PNG") return ".png";
  if (FormatText == "BMP") return ".bmp";
  if (FormatText == "GIF") return ".gif";
  if (FormatText == "JP2") return ".jp2";
  return QString();
}

QString RemoveFileExt(const QString& FileName) {
  const int Dot = FileName.lastIndexOf('.');
  if (Dot < 0 || Dot < FileName.lastIndexOf('/')) return FileName;
  return FileName.left(Dot);
}

QString ExtractFilePath(const QString& FileName) { return FileName.left(FileName.lastIndexOf('/') + 1); }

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
      if (!FileModificationDate(QFile::encodeName(PhotoFileName).toStdString(), Date)) Date = 0;
      return FormatFileDate(DateFormat, Date);
    }
  }
  return QString();
}

namespace {
QString ErrorText(int Error) { return QString::fromLocal8Bit(std::strerror(Error)); }
}  // namespace

QString CreateOutputFile(const QString& FirstName, int* Fd) {
  const QString Base = RemoveFileExt(FirstName);
  const QString Ext = FirstName.mid(Base.size());
  QString Name = FirstName;
  for (long long n = 1;;) {
    const QByteArray Path = QFile::encodeName(Name);
    // Created only when no file, folder or link of that name exists at this
    // very moment: a file that appears after an earlier look is never replaced.
    const int Made = ::open(Path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Made >= 0) {
      if (Fd) *Fd = Made;
      else ::close(Made);
      return Name;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST)
      throw EBatchError(QString("Could not create the file %1: %2.").arg(Name, ErrorText(errno)).toStdString());
    Name = Base + "-" + QString::number(n++) + Ext;
  }
}

TOutputFile::~TOutputFile() {
  if (FFd >= 0) ::close(FFd);
}

bool TOutputFile::StillOurs() const {
  struct stat Mine {}, Named {};
  return FFd >= 0 && ::fstat(FFd, &Mine) == 0 && ::lstat(QFile::encodeName(FName).constData(), &Named) == 0 &&
         Mine.st_dev == Named.st_dev && Mine.st_ino == Named.st_ino;
}

bool TOutputFile::Remove() {
  // Whatever stands under the name now is not ours to remove.
  if (!StillOurs()) return true;
  return ::unlink(QFile::encodeName(FName).constData()) == 0 || errno == ENOENT;
}

QString SkippedPhotosText(const QStringList& FileNames) {
  if (FileNames.isEmpty()) return QString();
  QStringList Names;
  for (const QString& F : FileNames) Names << F.mid(F.lastIndexOf('/') + 1);
  return QString("%1 %2 could not be read: %3")
      .arg(FileNames.size())
      .arg(FileNames.size() == 1 ? "photo" : "photos", Names.join(", "));
}


TMakeDirCall MakeDirCall = ::mkdir;

QString CreateFolders(const QString& Folder) {
  QString Path = Folder;
  while (Path.size() > 1 && Path.endsWith('/')) Path.chop(1);
  if (Path.isEmpty()) return QString();
  // Each folder on the way, from the first below the root to the last.
  for (int End = Path.indexOf('/', 1); ; End = Path.indexOf('/', End + 1)) {
    const QString Part = End < 0 ? Path : Path.left(End);
    const QByteArray Name = QFile::encodeName(Part);
    struct stat St {};
    if (::stat(Name.constData(), &St) == 0) {
      if (!S_ISDIR(St.st_mode))
        return End < 0 ? QString("A file of that name exists") : QString("%1 is a file").arg(Part);
    } else if (errno != ENOENT) {
      return ErrorText(errno);
    } else if (MakeDirCall(Name.constData(), 0777) != 0) {
      const int Error = errno;
      // Made by someone else meanwhile is as good.
      if (!(Error == EEXIST && ::stat(Name.constData(), &St) == 0 && S_ISDIR(St.st_mode))) return ErrorText(Error);
    }
    if (End < 0) return QString();
  }
}
