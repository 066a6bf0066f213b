/*
 * Writes bytes through the replaceable FileWriteCall, resuming after interrupted and partial
 * writes and turning every failure into an error number or an EFileWriteError. ReplaceFileContents
 * creates a new file beside the target, writes and syncs it, closes it and renames it over the
 * target. On any exception it closes and unlinks the new file before rethrowing.
 */
#include "filewrite.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The default for FileWriteCall: the plain POSIX write.
long SystemWrite(int Fd, const void* Data, std::size_t Size) { return ::write(Fd, Data, Size); }

// A name beside FileName for its replacement: ".<name>.<number>".
std::string NameBeside(const std::string& FileName, unsigned long Number) {
  const std::size_t Slash = FileName.rfind('/');
  const std::string Folder = Slash == std::string::npos ? std::string() : FileName.substr(0, Slash + 1);
  const std::string Name = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
  // Example: "/photos/a.jpg" with number 42 gives "/photos/.a.jpg.42", and "a.jpg" gives
  // ".a.jpg.42". The new file stays in the same folder, so the later rename stays within one file
  // system.
  return Folder + "." + Name + "." + std::to_string(Number);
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
      // A write interrupted by a signal is retried with the same bytes.
      if (errno == EINTR) continue;
      // A failure that leaves errno at 0 still reports EIO, so callers can treat 0 as success.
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
  // EINVAL and EROFS from fsync are treated as success, because they come from descriptors that
  // cannot be synced, not from lost data.
  if (::fsync(Fd) != 0 && errno != EINVAL && errno != EROFS) {
    const int Error = errno;
    throw EFileWriteError(WriteErrorText(Name, Error), Error);
  }
}

void ReplaceFileContents(const std::string& FileName, const void* Data, std::size_t Size) {
  // Shared by all calls and threads, so two replacements started at once with the same random
  // value still get different names.
  static std::atomic<unsigned long> Counter{0};
  std::random_device Random;
  struct stat Old {};
  const bool HadFile = ::stat(FileName.c_str(), &Old) == 0 && S_ISREG(Old.st_mode);

  std::string Temporary;
  int Fd = -1;
  // Up to 100 names are tried. Only EEXIST leads to another try; any other open error stops at
  // once and is thrown below.
  for (int Try = 0; Try < 100 && Fd < 0; ++Try) {
    Temporary = NameBeside(FileName, (static_cast<unsigned long>(Random()) << 8) + Counter++);
    // O_EXCL makes sure a file that already exists is never reused, and O_NOFOLLOW refuses a link
    // placed at the name. Mode 0666 is further reduced by the umask.
    Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (Fd < 0 && errno != EEXIST) break;
  }
  if (Fd < 0) {
    const int Error = errno;
    throw EFileWriteError(WriteErrorText(FileName, Error), Error);
  }
  try {
    // The existing regular file's permission bits are applied to the new file before any data goes
    // in.
    if (HadFile) ::fchmod(Fd, Old.st_mode & 07777);
    WriteAndSync(Fd, Data, Size, FileName);
    const int Closed = ::close(Fd);
    // Fd is reset before any throw, so the handler below does not close the descriptor a second
    // time.
    Fd = -1;
    if (Closed != 0) {
      const int Error = errno;
      throw EFileWriteError(WriteErrorText(FileName, Error), Error);
    }
    // The rename swaps the complete new file in for FileName in one step, so readers see either
    // the old file or the new one.
    if (::rename(Temporary.c_str(), FileName.c_str()) != 0) {
      const int Error = errno;
      throw EFileWriteError(WriteErrorText(FileName, Error), Error);
    }
  } catch (...) {
    // Any exception from the steps above removes the new file, leaving FileName untouched.
    if (Fd >= 0) ::close(Fd);
    ::unlink(Temporary.c_str());
    throw;
  }
}
