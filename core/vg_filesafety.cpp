#include "vg_filesafety.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string ErrorText(int Error) { return std::strerror(Error); }

// The folder part of a path, up to and including its last "/"; empty
// without one.
std::string FolderOf(const std::string& Name) {
  const std::size_t Slash = Name.rfind('/');
  return Slash == std::string::npos ? std::string() : Name.substr(0, Slash + 1);
}

// The file name part of a path.
std::string LeafOf(const std::string& Name) {
  const std::size_t Slash = Name.rfind('/');
  return Slash == std::string::npos ? Name : Name.substr(Slash + 1);
}
}  // namespace

// ---- Reading

int OpenRegularFileForReading(const std::string& FileName) {
  int Fd;
  do {
    Fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (Fd < 0 && errno == EINTR);
  if (Fd < 0) {
    // A socket cannot be opened at all, a device without its driver neither.
    if (errno == ENXIO || errno == ENODEV) errno = EINVAL;
    return -1;
  }
  struct stat St;
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    ::close(Fd);
    errno = EINVAL;
    return -1;
  }
  // Reads of a plain file never wait anyway; the flag goes so that nothing
  // downstream sees EAGAIN.
  const int Flags = ::fcntl(Fd, F_GETFL);
  if (Flags < 0 || ::fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) != 0) {
    ::close(Fd);
    return -1;
  }
  return Fd;
}

// ---- Writing

namespace {
long SystemWrite(int Fd, const void* Data, std::size_t Size) { return ::write(Fd, Data, Size); }

// A name beside FileName for its replacement: ".<name>.<number>".
std::string NameBeside(const std::string& FileName, unsigned long Number) {
  return FolderOf(FileName) + "." + LeafOf(FileName) + "." + std::to_string(Number);
}
}  // namespace

TWriteCall FileWriteCall = SystemWrite;

std::string WriteErrorText(const std::string& Name, int Error) {
  return "Could not write " + Name + ": " + std::strerror(Error);
}

int WriteAll(int Fd, const void* Data, std::size_t Size) {
  const auto* P = static_cast<const char*>(Data);
  while (Size > 0) {
    const long N = FileWriteCall(Fd, P, Size);
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno ? errno : EIO;
    }
    if (N == 0) return ENOSPC;  // no progress: the device takes nothing more
    P += N;
    Size -= static_cast<std::size_t>(N);
  }
  return 0;
}

void WriteAndSync(int Fd, const void* Data, std::size_t Size, const std::string& Name) {
  if (const int Error = WriteAll(Fd, Data, Size)) throw EFileWriteError(WriteErrorText(Name, Error), Error);
  if (::fsync(Fd) != 0 && errno != EINVAL && errno != EROFS) {
    const int Error = errno;
    throw EFileWriteError(WriteErrorText(Name, Error), Error);
  }
}

void ReplaceFileContents(const std::string& FileName, const void* Data, std::size_t Size) {
  static std::atomic<unsigned long> Counter{0};
  std::random_device Random;
  struct stat Old {};
  const bool HadFile = ::stat(FileName.c_str(), &Old) == 0 && S_ISREG(Old.st_mode);

  std::string Temporary;
  int Fd = -1;
  for (int Try = 0; Try < 100 && Fd < 0; ++Try) {
    Temporary = NameBeside(FileName, (static_cast<unsigned long>(Random()) << 8) + Counter++);
    Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (Fd < 0 && errno != EEXIST) break;
  }
  if (Fd < 0) {
    const int Error = errno;
    throw EFileWriteError(WriteErrorText(FileName, Error), Error);
  }
  try {
    if (HadFile) ::fchmod(Fd, Old.st_mode & 07777);
    WriteAndSync(Fd, Data, Size, FileName);
    const int Closed = ::close(Fd);
    Fd = -1;
    if (Closed != 0) {
      const int Error = errno;
      throw EFileWriteError(WriteErrorText(FileName, Error), Error);
    }
    if (::rename(Temporary.c_str(), FileName.c_str()) != 0) {
      const int Error = errno;
      throw EFileWriteError(WriteErrorText(FileName, Error), Error);
    }
  } catch (...) {
    if (Fd >= 0) ::close(Fd);
    ::unlink(Temporary.c_str());
    throw;
  }
}

bool WriteWholeFile(const std::string& FileName, const std::vector<std::uint8_t>& Data) {
  // Never through a link at the name; every write and the close are checked.
  const int Fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (Fd < 0) return false;
  struct stat St;
  const bool Regular = ::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode);
  bool Ok = Regular;
  std::size_t Done = 0;
  while (Ok && Done < Data.size()) {
    const ssize_t N = ::write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      Ok = false;
      break;
    }
    Done += static_cast<std::size_t>(N);
  }
  if (::close(Fd) != 0) Ok = false;
  // No partial file is left under the name (only a plain file is removed).
  if (!Ok && Regular) ::unlink(FileName.c_str());
  return Ok;
}

// ---- New files under a free name

namespace {
EFileWriteError CannotCreate(const std::string& Name, int Error) {
  return EFileWriteError("Could not create the file " + Name + ": " + ErrorText(Error) + ".", Error);
}

// Another file stands where the new file was, under its name or its
// temporary name.
EFileWriteError PutInItsPlace(const std::string& Name) {
  return EFileWriteError("Could not write " + Name + ": another file was put in its place.", EEXIST);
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

// The temporaries of this process's new files not done with yet, by file:
// RemoveLeftTemporaries keeps to those its files left behind.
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
// its handle is open (so that no process of this program takes it for
// left behind); its name in Leaf. The handle, or -1 with errno set.
int CreateTemporary(int DirFd, std::string& Leaf) {
  for (;;) {
    Leaf = std::string(KTemporaryPrefix) + std::to_string(static_cast<long long>(::getpid())) + "-" +
           std::to_string(++TemporaryCount) + std::string(KTemporarySuffix);
    const int Fd = ::openat(DirFd, Leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (Fd >= 0) {
      // Where the file system has no locks, the process id in the name
      // still keeps it from a process on this machine.
      ::flock(Fd, LOCK_EX | LOCK_NB);
      try {
        MarkLive(Fd, true);
      } catch (...) {
        ::unlinkat(DirFd, Leaf.c_str(), 0);
        ::close(Fd);
        errno = ENOMEM;
        return -1;
      }
      return Fd;
    }
    if (errno != EINTR && errno != EEXIST) return -1;
  }
}

// The folder of a file's first name, opened to make and name the file in.
int OpenFolder(const std::string& FirstName) {
  const std::string Folder = FolderOf(FirstName);
  const std::string Path = Folder.empty() ? std::string(".") : Folder;
  int Fd;
  do Fd = ::open(Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (Fd < 0 && errno == EINTR);
  if (Fd < 0) throw CannotCreate(FirstName, errno);
  return Fd;
}

// The names chosen for new files that have none on the disk yet: no other
// new file of this process takes them meanwhile.
std::mutex HeldLock;
std::set<std::string>& HeldNames() {
  static std::set<std::string> Names;
  return Names;
}

// The first of Names that no new file holds and nothing in the folder has,
// held from now on.
std::string HoldFreeName(int DirFd, const TNameSequence& Names) {
  const std::lock_guard<std::mutex> Lock(HeldLock);
  for (long long n = 0;; ++n) {
    std::string Name = Names(n);
    if (HeldNames().count(Name) > 0) continue;
    struct stat Found {};
    if (::fstatat(DirFd, LeafOf(Name).c_str(), &Found, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) throw CannotCreate(Name, errno);
    HeldNames().insert(Name);
    return Name;
  }
}

void LetGo(const std::string& Name) {
  const std::lock_guard<std::mutex> Lock(HeldLock);
  HeldNames().erase(Name);
}

// Creates the file under the first free one of Names; the handle, and the
// name in Name.
int CreateNamed(int DirFd, const TNameSequence& Names, std::string& Name) {
  const std::lock_guard<std::mutex> Lock(HeldLock);
  for (long long n = 0;;) {
    Name = Names(n);
    if (HeldNames().count(Name) > 0) {
      ++n;
      continue;
    }
    // Created only when no file, folder or link of that name exists at this
    // very moment: a file that appears after an earlier look is never replaced.
    const int Made = ::openat(DirFd, LeafOf(Name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Made >= 0) return Made;
    if (errno == EINTR) continue;
    if (errno != EEXIST) throw CannotCreate(Name, errno);
    ++n;
  }
}

// A new name Leaf in the folder DirFd for the very file behind the handle
// Fd; it fails with EEXIST, and replaces nothing, when anything stands under
// that name. 0, or the error.
int LinkHandle(int Fd, int DirFd, const std::string& Leaf) {
  const std::string Self = "/proc/self/fd/" + std::to_string(Fd);
  int Error = Retried([&] { return LinkCall(AT_FDCWD, Self.c_str(), DirFd, Leaf.c_str(), AT_SYMLINK_FOLLOW); });
  // Without /proc, through the handle itself where the system allows it.
  if (Error == ENOENT) Error = Retried([&] { return LinkCall(Fd, "", DirFd, Leaf.c_str(), AT_EMPTY_PATH); });
  return Error;
}
}  // namespace

TOpenUnnamedCall OpenUnnamedCall = SystemOpenUnnamed;
TLinkCall LinkCall = SystemLink;
TRenameNoReplaceCall RenameNoReplaceCall = SystemRenameNoReplace;

std::string CreateFreeFile(const TNameSequence& Names) {
  const int DirFd = OpenFolder(Names(0));
  std::string Name;
  try {
    ::close(CreateNamed(DirFd, Names, Name));
  } catch (...) {
    ::close(DirFd);
    throw;
  }
  ::close(DirFd);
  return Name;
}

TNewFile::TNewFile(TNameSequence Names) : FNames(std::move(Names)) {
  const int DirFd = OpenFolder(FNames(0));
  try {
    std::string Name = HoldFreeName(DirFd, FNames);
    std::string Temporary;
    int Fd;
    do Fd = OpenUnnamedCall(DirFd, O_WRONLY | O_CLOEXEC, 0666);
    while (Fd < 0 && errno == EINTR);
    if (Fd < 0) {
      int Error = errno;
      if (NoUnnamedFiles(Error)) {
        // No unnamed files here: a hidden temporary beside the file stands
        // for it until it is complete.
        Fd = CreateTemporary(DirFd, Temporary);
        if (Fd < 0) Error = errno;
      }
      if (Fd < 0) {
        LetGo(Name);
        throw CannotCreate(Name, Error);
      }
    }
    FName = std::move(Name);
    FTemporary = std::move(Temporary);
    FFd = Fd;
    FDirFd = DirFd;
  } catch (...) {
    ::close(DirFd);
    throw;
  }
}

TNewFile::~TNewFile() {
  // A temporary never published goes with its file (or, where the folder
  // keeps it, is left to the next RemoveLeftTemporaries).
  if (!FNamed && !FTemporary.empty() && !Remove()) MarkLive(FFd, false);
  Release();
  if (FFd >= 0) ::close(FFd);
  if (FDirFd >= 0) ::close(FDirFd);
}

void TNewFile::Release() {
  if (!FHeld) return;
  FHeld = false;
  LetGo(FName);
}

std::string TNewFile::PathOnDisk() const {
  if (FNamed) return FName;
  if (FTemporary.empty()) return std::string();
  return FolderOf(FName) + FTemporary;
}

bool TNewFile::StillOurs() const {
  if (!FNamed && FTemporary.empty()) return FFd >= 0;
  struct stat Mine {}, Named {};
  if (FFd < 0 || ::fstat(FFd, &Mine) != 0) return false;
  const int Found = FNamed ? ::lstat(FName.c_str(), &Named)
                           : ::fstatat(FDirFd, FTemporary.c_str(), &Named, AT_SYMLINK_NOFOLLOW);
  return Found == 0 && SameFile(Mine, Named);
}

bool TNewFile::NameTemporary(const std::string& Leaf) {
  // A link to the file behind the handle, then the temporary name goes (a
  // process killed in between leaves the file whole and a temporary that
  // the next RemoveLeftTemporaries removes).
  int Error = LinkHandle(FFd, FDirFd, Leaf);
  if (Error == 0) {
    ::unlinkat(FDirFd, FTemporary.c_str(), 0);
    return true;
  }
  if (Error == EEXIST) return false;
  if (!NoLinks(Error)) throw CannotCreate(FName, Error);
  // No links here (FAT, exFAT): the temporary is renamed, which moves what
  // stands under its name, so that must still be this file.
  if (!StillOurs()) throw PutInItsPlace(FName);
  Error = Retried([&] { return RenameNoReplaceCall(FDirFd, FTemporary.c_str(), FDirFd, Leaf.c_str()); });
  if (Error == 0) return true;
  if (Error == EEXIST) return false;
  if (!NoRenameNoReplace(Error)) throw CannotCreate(FName, Error);
  // Nor a rename that keeps what stands under a name (FAT and exFAT through
  // FUSE): the name is looked at just before a plain rename. Only a file
  // made under that very name in between would be replaced; taking the name
  // first with an empty file instead would leave that file under it when
  // the process is killed in between.
  struct stat Found {};
  if (::fstatat(FDirFd, Leaf.c_str(), &Found, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (errno != ENOENT) throw CannotCreate(FName, errno);
  Error = Retried([&] { return ::renameat(FDirFd, FTemporary.c_str(), FDirFd, Leaf.c_str()); });
  if (Error != 0) throw CannotCreate(FName, Error);
  return true;
}

void TNewFile::WriteAndPublish(const void* Data, std::size_t Size) {
  // Through the handle that made the file: a link or another file put in
  // its place meanwhile is never written through.
  if (!StillOurs()) throw PutInItsPlace(FName);
  WriteAndSync(FFd, Data, Size, FName);
  // Complete on the disk: only now does it take its name.
  Publish();
}

void TNewFile::Publish() {
  if (FNamed) return;
  if (FFd < 0) throw CannotCreate(FName, EBADF);
  for (;;) {
    const std::string Leaf = LeafOf(FName);
    if (FTemporary.empty()) {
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
    FName = HoldFreeName(FDirFd, FNames);
    FHeld = true;
  }
  Release();
  FNamed = true;
  ::close(FDirFd);
  FDirFd = -1;
}

bool TNewFile::Remove() {
  // An unnamed file goes with its handle, and can no longer be named; a
  // temporary goes with its name (whatever stands there, if not this file,
  // is not ours to remove).
  if (!FNamed) {
    if (!FTemporary.empty()) {
      if (StillOurs() && ::unlinkat(FDirFd, FTemporary.c_str(), 0) != 0 && errno != ENOENT) return false;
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
  return ::unlink(FName.c_str()) == 0 || errno == ENOENT;
}

int RemoveLeftTemporaries(const std::string& Folder) {
  const std::string Path = Folder.empty() ? std::string(".") : Folder;
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    // Not of a process still running (unless left by a file of this one).
    const pid_t Maker = TemporaryMaker(Leaf);
    if (Maker != ::getpid() && (::kill(Maker, 0) == 0 || errno != ESRCH)) continue;
    const int File = ::openat(DirFd, Leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (File < 0) continue;
    struct stat Mine {}, Named {};
    // A plain file of this user, held by no one (a process of another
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

// ---- Folders

TMakeDirCall MakeDirCall = ::mkdir;

std::string CreateFolders(const std::string& Folder) {
  std::string Path = Folder;
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  if (Path.empty()) return std::string();
  // Each folder on the way, from the first below the root to the last.
  for (std::size_t End = Path.find('/', 1);; End = Path.find('/', End + 1)) {
    const bool Last = End == std::string::npos;
    const std::string Part = Last ? Path : Path.substr(0, End);
    struct stat St {};
    if (::stat(Part.c_str(), &St) == 0) {
      if (!S_ISDIR(St.st_mode)) return Last ? std::string("A file of that name exists") : Part + " is a file";
    } else if (errno != ENOENT) {
      return ErrorText(errno);
    } else if (MakeDirCall(Part.c_str(), 0777) != 0) {
      const int Error = errno;
      // Made by someone else meanwhile is as good.
      if (!(Error == EEXIST && ::stat(Part.c_str(), &St) == 0 && S_ISDIR(St.st_mode))) return ErrorText(Error);
    }
    if (Last) return std::string();
  }
}
