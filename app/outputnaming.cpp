#include "outputnaming.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vg_outputformats.h"


QString OutputExtension(const QString& FormatText) {
  const TOutputFormat* F = OutputFormatNamed(FormatText.toStdString());
  return F ? QString::fromUtf8(F->Extension.data(), static_cast<qsizetype>(F->Extension.size())) : QString();
}

QString RemoveFileExt(const QString& FileName) {
  const int Dot = FileName.lastIndexOf('.');
  if (Dot < 0 || Dot < FileName.lastIndexOf('/')) return FileName;
  return FileName.left(Dot);
}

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
      if (!FileModificationDate(QFile::encodeName(PhotoFileName).toStdString(), Date)) Date = 0;
      return FormatFileDate(DateFormat, Date);
    }
  }
  return QString();
}

QString OutputName(const TOutputNaming& N, const QString& PhotoFileName, int Index) {
  return N.Dest + N.Prefix + BatchBaseName(N.Naming, PhotoFileName, Index, N.DateFormat) + N.Suffix + N.Ext;
}

namespace {
QString ErrorText(int Error) { return QString::fromLocal8Bit(std::strerror(Error)); }

EBatchError CannotCreate(const QString& Name, int Error) {
  return EBatchError(QString("Could not create the file %1: %2.").arg(Name, ErrorText(Error)).toStdString());
}

int SystemOpenUnnamed(int DirFd, int Flags, unsigned Mode) { return ::openat(DirFd, ".", Flags | O_TMPFILE, Mode); }
int SystemLink(int FromDirFd, const char* From, int ToDirFd, const char* To, int Flags) {
  return ::linkat(FromDirFd, From, ToDirFd, To, Flags);
}
int SystemRenameNoReplace(int FromDirFd, const char* From, int ToDirFd, const char* To) {
  return ::renameat2(FromDirFd, From, ToDirFd, To, RENAME_NOREPLACE);
}

// The file systems that have no unnamed files say so in one of these ways
// (a kernel without them takes the folder for the file to open).
bool NoUnnamedFiles(int Error) { return Error == EOPNOTSUPP || Error == EISDIR || Error == EINVAL; }
// Those without links (FAT, exFAT), and those that cannot rename without
// replacing (the kernel or a FUSE file system does not know the flag).
bool NoLinks(int Error) { return Error == EPERM || Error == EOPNOTSUPP || Error == ENOSYS; }
bool NoRenameNoReplace(int Error) { return Error == EINVAL || Error == EOPNOTSUPP || Error == ENOSYS; }

// Runs a call until a signal no longer interrupts it: 0, or the error.
template <class Call>
int Retried(Call&& C) {
  for (;;) {
    if (C() == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Hidden temporaries: ".lumirex-" + the process id + "-" + a count + ".part".
constexpr std::string_view KTemporaryPrefix = ".lumirex-";
constexpr std::string_view KTemporarySuffix = ".part";
std::atomic<unsigned long long> TemporaryCount{0};

// The process that made the temporary named Leaf; 0 when Leaf is no name
// this program gives a temporary.
pid_t TemporaryMaker(std::string_view Leaf) {
  if (!Leaf.starts_with(KTemporaryPrefix) || !Leaf.ends_with(KTemporarySuffix)) return 0;
  const std::string_view Middle =
      Leaf.substr(KTemporaryPrefix.size(), Leaf.size() - KTemporaryPrefix.size() - KTemporarySuffix.size());
  const std::size_t Dash = Middle.find('-');
  if (Dash == std::string_view::npos || Dash == 0 || Dash + 1 == Middle.size()) return 0;
  const auto Digits = [](std::string_view T) {
    return T.size() <= 20 && std::all_of(T.begin(), T.end(), [](char C) { return C >= '0' && C <= '9'; });
  };
  if (!Digits(Middle.substr(0, Dash)) || !Digits(Middle.substr(Dash + 1)) || Dash > 9) return 0;
  long long Pid = 0;
  for (const char C : Middle.substr(0, Dash)) Pid = Pid * 10 + (C - '0');
  return Pid > 0 ? static_cast<pid_t>(Pid) : 0;
}

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// The temporaries of this process's outputs not done with yet, by file:
// RemoveLeftTemporaries keeps to those its outputs left behind.
std::mutex LiveLock;
std::set<std::pair<dev_t, ino_t>>& LiveTemporaries() {
  static auto* Files = new std::set<std::pair<dev_t, ino_t>>;
  return *Files;
}
std::pair<dev_t, ino_t> FileOf(int Fd) {
  struct stat St {};
  if (::fstat(Fd, &St) != 0) return {0, 0};
  return {St.st_dev, St.st_ino};
}
void MarkLive(int Fd, bool Live) {
  const std::pair<dev_t, ino_t> File = FileOf(Fd);
  const std::lock_guard<std::mutex> Lock(LiveLock);
  if (Live) LiveTemporaries().insert(File);
  else LiveTemporaries().erase(File);
}
bool IsLive(const struct stat& St) {
  const std::lock_guard<std::mutex> Lock(LiveLock);
  return LiveTemporaries().count({St.st_dev, St.st_ino}) > 0;
}

// Makes a new hidden temporary in the folder DirFd, locked for as long as
// its handle is open (so that no batch of another process takes it for
// left behind); its name in Leaf. The handle, or -1 with errno set.
int CreateTemporary(int DirFd, QByteArray& Leaf) {
  for (;;) {
    Leaf = QByteArray(KTemporaryPrefix.data(), static_cast<qsizetype>(KTemporaryPrefix.size())) +
           QByteArray::number(static_cast<qlonglong>(::getpid())) + "-" + QByteArray::number(++TemporaryCount) +
           QByteArray(KTemporarySuffix.data(), static_cast<qsizetype>(KTemporarySuffix.size()));
    const int Fd = ::openat(DirFd, Leaf.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (Fd >= 0) {
      // Where the file system has no locks, the process id in the name
      // still keeps it from a batch on this machine.
      ::flock(Fd, LOCK_EX | LOCK_NB);
      try {
        MarkLive(Fd, true);
      } catch (...) {
        ::unlinkat(DirFd, Leaf.constData(), 0);
        ::close(Fd);
        errno = ENOMEM;
        return -1;
      }
      return Fd;
    }
    if (errno != EINTR && errno != EEXIST) return -1;
  }
}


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
TLinkCall LinkCall = SystemLink;
TRenameNoReplaceCall RenameNoReplaceCall = SystemRenameNoReplace;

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
    if (Fd >= 0) return std::unique_ptr<TOutputFile>(new TOutputFile(FirstName, Name, Fd, DirFd, QByteArray()));
    int Error = errno;
    if (NoUnnamedFiles(Error)) {
      // No unnamed files here: a hidden temporary beside the output stands
      // for it until it is complete.
      QByteArray Temporary;
      const int Made = CreateTemporary(DirFd, Temporary);
      if (Made >= 0) return std::unique_ptr<TOutputFile>(new TOutputFile(FirstName, Name, Made, DirFd, Temporary));
      Error = errno;
    }
    LetGo(Name);
    throw CannotCreate(Name, Error);
  } catch (...) {
    ::close(DirFd);
    throw;
  }
}

TOutputFile::TOutputFile(QString FirstName, QString Name, int Fd, int DirFd, QByteArray Temporary)
    : FFirstName(std::move(FirstName)), FName(std::move(Name)), FFd(Fd), FDirFd(DirFd), FTemporary(std::move(Temporary)) {}

TOutputFile::~TOutputFile() {
  // A temporary never published goes with its output (or, where the folder
  // keeps it, is left to the next batch).
  if (!FNamed && !FTemporary.isEmpty() && !Remove()) MarkLive(FFd, false);
  Release();
  if (FFd >= 0) ::close(FFd);
  if (FDirFd >= 0) ::close(FDirFd);
}

void TOutputFile::Release() {
  if (!FHeld) return;
  FHeld = false;
  LetGo(FName);
}

QString TOutputFile::OnDisk() const {
  if (FNamed) return FName;
  if (FTemporary.isEmpty()) return QString();
  return ExtractFilePath(FName) + QFile::decodeName(FTemporary);
}

bool TOutputFile::StillOurs() const {
  if (!FNamed && FTemporary.isEmpty()) return FFd >= 0;
  struct stat Mine {}, Named {};
  if (FFd < 0 || ::fstat(FFd, &Mine) != 0) return false;
  const int Found = FNamed ? ::lstat(QFile::encodeName(FName).constData(), &Named)
                           : ::fstatat(FDirFd, FTemporary.constData(), &Named, AT_SYMLINK_NOFOLLOW);
  return Found == 0 && SameFile(Mine, Named);
}

namespace {
// A new name Leaf in the folder DirFd for the very file behind the handle
// Fd; it fails with EEXIST, and replaces nothing, when anything stands under
// that name. 0, or the error.
int LinkHandle(int Fd, int DirFd, const QByteArray& Leaf) {
  const std::string Self = "/proc/self/fd/" + std::to_string(Fd);
  int Error = Retried([&] { return LinkCall(AT_FDCWD, Self.c_str(), DirFd, Leaf.constData(), AT_SYMLINK_FOLLOW); });
  // Without /proc, through the handle itself where the system allows it.
  if (Error == ENOENT) Error = Retried([&] { return LinkCall(Fd, "", DirFd, Leaf.constData(), AT_EMPTY_PATH); });
  return Error;
}
}  // namespace

bool TOutputFile::NameTemporary(const QByteArray& Leaf) {
  // A link to the file behind the handle, then the temporary name goes (a
  // process killed in between leaves the output whole and a temporary
  // that the next batch removes).
  int Error = LinkHandle(FFd, FDirFd, Leaf);
  if (Error == 0) {
    ::unlinkat(FDirFd, FTemporary.constData(), 0);
    return true;
  }
  if (Error == EEXIST) return false;
  if (!NoLinks(Error)) throw CannotCreate(FName, Error);
  // No links here (FAT, exFAT): the temporary is renamed, which moves what
  // stands under its name, so that must still be this file.
  if (!StillOurs())
    throw EBatchError(QString("Could not write %1: another file was put in its place.").arg(FName).toStdString());
  Error = Retried([&] { return RenameNoReplaceCall(FDirFd, FTemporary.constData(), FDirFd, Leaf.constData()); });
  if (Error == 0) return true;
  if (Error == EEXIST) return false;
  if (!NoRenameNoReplace(Error)) throw CannotCreate(FName, Error);
  // Nor a rename that keeps what stands under a name (FAT and exFAT through
  // FUSE): the name is looked at just before a plain rename. Only a file
  // made under that very name in between would be replaced; taking the name
  // first with an empty file instead would leave that file under it when
  // the process is killed in between.
  struct stat Found {};
  if (::fstatat(FDirFd, Leaf.constData(), &Found, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (errno != ENOENT) throw CannotCreate(FName, errno);
  Error = Retried([&] { return ::renameat(FDirFd, FTemporary.constData(), FDirFd, Leaf.constData()); });
  if (Error != 0) throw CannotCreate(FName, Error);
  return true;
}

void TOutputFile::Publish() {
  if (FNamed) return;
  if (FFd < 0) throw CannotCreate(FName, EBADF);
  for (;;) {
    const QByteArray Leaf = LeafOf(FName);
    if (FTemporary.isEmpty()) {
      const int Error = LinkHandle(FFd, FDirFd, Leaf);
      if (Error == 0) break;
      if (Error != EEXIST) throw CannotCreate(FName, Error);
    } else if (NameTemporary(Leaf)) {
      FTemporary.clear();
      MarkLive(FFd, false);
      break;
    }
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
  // An unnamed file goes with its handle, and can no longer be named; a
  // temporary goes with its name (whatever stands there, if not this file,
  // is not ours to remove).
  if (!FNamed) {
    if (!FTemporary.isEmpty()) {
      if (StillOurs() && ::unlinkat(FDirFd, FTemporary.constData(), 0) != 0 && errno != ENOENT) return false;
      FTemporary.clear();
      MarkLive(FFd, false);
    }
    Release();
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    return true;
  }
  // Whatever stands under the name now is not ours to remove.
  if (!StillOurs()) return true;
  return ::unlink(QFile::encodeName(FName).constData()) == 0 || errno == ENOENT;
}

int RemoveLeftTemporaries(const QString& Folder) {
  const QByteArray Path = Folder.isEmpty() ? QByteArray(".") : QFile::encodeName(Folder);
  const int Fd = ::open(Path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return 0;
  DIR* Dir = ::fdopendir(Fd);
  if (!Dir) {
    ::close(Fd);
    return 0;
  }
  const int DirFd = ::dirfd(Dir);
  std::vector<std::string> Found;
  try {
    while (const dirent* E = ::readdir(Dir))
      if (TemporaryMaker(E->d_name) != 0) Found.emplace_back(E->d_name);
  } catch (const std::bad_alloc&) {
    // Those found so far.
  }
  int Removed = 0;
  for (const std::string& Leaf : Found) {
    // Not of a process still running (unless left by an output of this
    // one).
    const pid_t Maker = TemporaryMaker(Leaf);
    if (Maker != ::getpid() && (::kill(Maker, 0) == 0 || errno != ESRCH)) continue;
    const int File = ::openat(DirFd, Leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (File < 0) continue;
    struct stat Mine {}, Named {};
    // A plain file of this user, held by no one (a batch of another
    // machine writing into a shared folder holds its lock), still under
    // that name.
    if (::fstat(File, &Mine) == 0 && S_ISREG(Mine.st_mode) && Mine.st_uid == ::geteuid() && !IsLive(Mine) &&
        !(::flock(File, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) &&
        ::fstatat(DirFd, Leaf.c_str(), &Named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(Mine, Named) &&
        ::unlinkat(DirFd, Leaf.c_str(), 0) == 0)
      ++Removed;
    ::close(File);
  }
  ::closedir(Dir);
  return Removed;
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
