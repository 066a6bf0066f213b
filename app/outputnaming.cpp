#include "outputnaming.h"

#include <QFile>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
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

EBatchError CannotCreate(const QString& Name, int Error) {
  return EBatchError(QString("Could not create the file %1: %2.").arg(Name, ErrorText(Error)).toStdString());
}

int SystemOpenUnnamed(int DirFd, int Flags, unsigned Mode) { return ::openat(DirFd, ".", Flags | O_TMPFILE, Mode); }

// The file systems that have no unnamed files say so in one of these ways
// (a kernel without them takes the folder for the file to open).
bool NoUnnamedFiles(int Error) { return Error == EOPNOTSUPP || Error == EISDIR || Error == EINVAL; }

// The n-th name of an output: FirstName itself, then (FirstName without
// extension) + "-" + n + extension.
QString NameNumber(const QString& FirstName, long long n) {
  if (n == 0) return FirstName;
  const QString Base = RemoveFileExt(FirstName);
  return Base + "-" + QString::number(n) + FirstName.mid(Base.size());
}

// The file name part of a name, as the system takes it.
QByteArray LeafOf(const QString& Name) { return QFile::encodeName(Name.mid(Name.lastIndexOf('/') + 1)); }

// The folder of an output's name, opened to make and name the output in.
int OpenFolder(const QString& FirstName) {
  const QString Folder = ExtractFilePath(FirstName);
  const QByteArray Path = Folder.isEmpty() ? QByteArray(".") : QFile::encodeName(Folder);
  int Fd;
  do Fd = ::open(Path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (Fd < 0 && errno == EINTR);
  if (Fd < 0) throw CannotCreate(FirstName, errno);
  return Fd;
}

// The names chosen for outputs that have none on the disk yet: no other
// output of this process takes them meanwhile.
std::mutex HeldLock;
QSet<QString>& HeldNames() {
  static QSet<QString> Names;
  return Names;
}

// The first name counted from FirstName that no output holds and nothing in
// the folder has, held from now on.
QString HoldFreeName(int DirFd, const QString& FirstName) {
  const std::lock_guard<std::mutex> Lock(HeldLock);
  for (long long n = 0;; ++n) {
    const QString Name = NameNumber(FirstName, n);
    if (HeldNames().contains(Name)) continue;
    struct stat Found {};
    if (::fstatat(DirFd, LeafOf(Name).constData(), &Found, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) throw CannotCreate(Name, errno);
    HeldNames().insert(Name);
    return Name;
  }
}

void LetGo(const QString& Name) {
  const std::lock_guard<std::mutex> Lock(HeldLock);
  HeldNames().remove(Name);
}

// Creates the file under the first free name counted from FirstName; the
// handle, and the name in Name.
int CreateNamed(int DirFd, const QString& FirstName, QString& Name) {
  const std::lock_guard<std::mutex> Lock(HeldLock);
  for (long long n = 0;;) {
    Name = NameNumber(FirstName, n);
    if (HeldNames().contains(Name)) {
      ++n;
      continue;
    }
    // Created only when no file, folder or link of that name exists at this
    // very moment: a file that appears after an earlier look is never replaced.
    const int Made = ::openat(DirFd, LeafOf(Name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Made >= 0) return Made;
    if (errno == EINTR) continue;
    if (errno != EEXIST) throw CannotCreate(Name, errno);
    ++n;
  }
}
}  // namespace

TOpenUnnamedCall OpenUnnamedCall = SystemOpenUnnamed;

QString CreateOutputFile(const QString& FirstName) {
  const int DirFd = OpenFolder(FirstName);
  QString Name;
  try {
    ::close(CreateNamed(DirFd, FirstName, Name));
  } catch (...) {
    ::close(DirFd);
    throw;
  }
  ::close(DirFd);
  return Name;
}

std::unique_ptr<TOutputFile> OpenOutputFile(const QString& FirstName) {
  const int DirFd = OpenFolder(FirstName);
  try {
    const QString Name = HoldFreeName(DirFd, FirstName);
    int Fd;
    do Fd = OpenUnnamedCall(DirFd, O_WRONLY | O_CLOEXEC, 0666);
    while (Fd < 0 && errno == EINTR);
    if (Fd >= 0) return std::unique_ptr<TOutputFile>(new TOutputFile(FirstName, Name, Fd, DirFd, false));
    const int Error = errno;
    LetGo(Name);
    if (!NoUnnamedFiles(Error)) throw CannotCreate(Name, Error);
    // No unnamed files here: the name is taken at once by an empty file.
    QString Taken;
    const int Made = CreateNamed(DirFd, FirstName, Taken);
    ::close(DirFd);
    return std::unique_ptr<TOutputFile>(new TOutputFile(FirstName, Taken, Made, -1, true));
  } catch (...) {
    ::close(DirFd);
    throw;
  }
}

TOutputFile::TOutputFile(QString FirstName, QString Name, int Fd, int DirFd, bool Named)
    : FFirstName(std::move(FirstName)), FName(std::move(Name)), FFd(Fd), FDirFd(DirFd), FNamed(Named), FHeld(!Named) {}

TOutputFile::~TOutputFile() {
  Release();
  if (FFd >= 0) ::close(FFd);
  if (FDirFd >= 0) ::close(FDirFd);
}

void TOutputFile::Release() {
  if (!FHeld) return;
  FHeld = false;
  LetGo(FName);
}

bool TOutputFile::StillOurs() const {
  if (!FNamed) return FFd >= 0;
  struct stat Mine {}, Named {};
  return FFd >= 0 && ::fstat(FFd, &Mine) == 0 && ::lstat(QFile::encodeName(FName).constData(), &Named) == 0 &&
         Mine.st_dev == Named.st_dev && Mine.st_ino == Named.st_ino;
}

void TOutputFile::Publish() {
  if (FNamed) return;
  if (FFd < 0) throw CannotCreate(FName, EBADF);
  const std::string Self = "/proc/self/fd/" + std::to_string(FFd);
  for (;;) {
    const QByteArray Leaf = LeafOf(FName);
    // A new name for the file behind the handle; it fails, and replaces
    // nothing, when anything stands under that name.
    int Linked = ::linkat(AT_FDCWD, Self.c_str(), FDirFd, Leaf.constData(), AT_SYMLINK_FOLLOW);
    // Without /proc, through the handle itself where the system allows it.
    if (Linked != 0 && errno == ENOENT) Linked = ::linkat(FFd, "", FDirFd, Leaf.constData(), AT_EMPTY_PATH);
    if (Linked == 0) break;
    const int Error = errno;
    if (Error == EINTR) continue;
    if (Error != EEXIST) throw CannotCreate(FName, Error);
    // Taken meanwhile: the first free name, counted as when it was chosen.
    Release();
    FName = HoldFreeName(FDirFd, FFirstName);
    FHeld = true;
  }
  Release();
  FNamed = true;
  ::close(FDirFd);
  FDirFd = -1;
}

bool TOutputFile::Remove() {
  // An unnamed file goes with its handle, and can no longer be named.
  if (!FNamed) {
    Release();
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    return true;
  }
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
