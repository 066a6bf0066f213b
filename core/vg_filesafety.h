// Reading and writing files so that nothing is lost and nothing is taken for
// what it is not: a photo, profile or style file is read only from a plain
// file; every write, flush and close is checked and a file reaches the disk
// before it counts as written; a file is replaced only by a complete new one;
// a new file never replaces anything that stands under a name and takes its
// name only once complete; no link found at a name is ever written through.
// Names are the system's bytes of a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/types.h>

// ---- Reading

// Opens a file for reading only when it is a plain file: the name is opened
// without waiting (a named pipe would wait for a writer forever), and the
// opened handle, not the name, is checked, so that whatever was put under the
// name meanwhile is what gets checked. Pipes, devices, sockets and folders are
// refused (errno EINVAL for them). The handle (blocking again, closed on
// exec) belongs to the caller; -1 on failure.
int OpenRegularFileForReading(const std::string& FileName);

// ---- Writing

// A file that could not be made or written. The text names the file and the
// cause ("Could not write photo.jpg: No space left on device"); Error() is
// the system's error number.
class EFileWriteError : public std::runtime_error {
 public:
  EFileWriteError(const std::string& Text, int Error) : std::runtime_error(Text), FError(Error) {}
  int Error() const { return FError; }

 private:
  int FError;
};

// "Could not write <Name>: <cause of Error>".
std::string WriteErrorText(const std::string& Name, int Error);

// The system call every writer below writes through. Tests put one in place
// that fails after some bytes, as a full disk does.
using TWriteCall = long (*)(int Fd, const void* Data, std::size_t Size);
extern TWriteCall FileWriteCall;

// Writes all Size bytes to Fd, going on after short writes; 0 when done,
// else the error number of the write that failed.
int WriteAll(int Fd, const void* Data, std::size_t Size);

// Writes all of Data through Fd from its current position, then makes it
// reach the disk (fsync). Throws EFileWriteError naming Name. Fd stays open.
void WriteAndSync(int Fd, const void* Data, std::size_t Size, const std::string& Name);

// Replaces the file FileName by Data: the bytes go into a new file beside it
// (made exclusively, never through a link), which reaches the disk and is
// then renamed over FileName. An existing file keeps its permission bits.
// On any failure the new file is removed and FileName stays as it was, byte
// for byte; EFileWriteError names FileName and the cause.
void ReplaceFileContents(const std::string& FileName, const void* Data, std::size_t Size);

// Writes Data to the file (never through a symbolic link at its name, only
// into a plain file); on any failed write or close the partial file is
// removed and the result is false.
bool WriteWholeFile(const std::string& FileName, const std::vector<std::uint8_t>& Data);

// ---- New files under a free name

// The names a new file may take, in the order they are tried: Names(0) first,
// then Names(1), Names(2), ... while the earlier ones are taken. All of them
// stand in the folder of Names(0).
using TNameSequence = std::function<std::string(long long)>;

// Creates the file exclusively under the first name of Names that nothing
// stands under (no file, folder or link, nor one that appears meanwhile) and
// that no new file of this process holds. Returns the name taken; the file
// exists, empty, when this returns. EFileWriteError ("Could not create the
// file <name>: <cause>.") when it cannot be created for any other reason.
std::string CreateFreeFile(const TNameSequence& Names);

// The calls through which a new file is made and named. Tests put failing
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

// A new file that takes its name only once it is complete. Its name is chosen
// when it is made, as CreateFreeFile chooses it, and held from other new
// files of this process until it is published; where the file system allows
// it the file stays unnamed while it is written, elsewhere it is written
// under a hidden temporary name in the same folder (see
// RemoveLeftTemporaries). A process killed meanwhile leaves nothing under the
// name.
class TNewFile {
 public:
  // EFileWriteError when it cannot be made, with the same messages as
  // CreateFreeFile.
  explicit TNewFile(TNameSequence Names);
  virtual ~TNewFile();
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  // The name the file has, or will have once published.
  const std::string& FileName() const { return FName; }
  int Handle() const { return FFd; }
  // True while the file does not have its name yet (unnamed, or under its
  // hidden temporary name).
  bool Unnamed() const { return !FNamed; }
  // The path of the file on the disk as it stands: its name, its hidden
  // temporary name, or empty while it is unnamed.
  std::string PathOnDisk() const;
  // True while the name (or the temporary name) still names the file that
  // the handle made (not a link or another file put in its place); always
  // for an unnamed file.
  bool StillOurs() const;
  // Writes Data through the handle that made the file (never through a link
  // or another file put in its place meanwhile), makes it reach the disk and
  // only then publishes the file. EFileWriteError naming the file and the
  // cause, the file left as it is.
  void WriteAndPublish(const void* Data, std::size_t Size);
  // Gives the written file its name: the one chosen when it was made or,
  // when a file, folder or link of that name has appeared since, the first
  // free one of its names; nothing that stands under a name is ever
  // replaced. FileName() is the name it got. EFileWriteError when it cannot
  // be named; a temporary file then stays as it is.
  void Publish();
  // Removes the file (an unnamed file just goes when its handle closes).
  // False when it is still there because the folder does not allow its
  // removal.
  bool Remove();

 private:
  void Release();
  // Gives a file under its temporary name the name Leaf: false when
  // something stands under Leaf.
  bool NameTemporary(const std::string& Leaf);

  TNameSequence FNames;
  std::string FName;
  int FFd = -1;
  int FDirFd = -1;
  // The hidden name of a file written under one, until it is published.
  std::string FTemporary;
  bool FNamed = false;
  // The name is kept from other new files of this process until published.
  bool FHeld = true;
};

// Removes from Folder the hidden temporaries that new files of an earlier
// process left when it was killed: only names this program gives them, only
// plain files, only those no running process of this program still writes.
// Returns how many it removed; what cannot be removed stays.
int RemoveLeftTemporaries(const std::string& Folder);

// ---- Folders

// Makes Folder with every folder missing on its way. Returns an empty text
// when it stands as a folder then, else the reason it cannot: the system's
// ("Permission denied", "Read-only file system") or "A file of that name
// exists" / "<path> is a file" when a file stands where a folder must be.
std::string CreateFolders(const std::string& Folder);
// The call that makes one folder (::mkdir); tests put failing ones in its place.
using TMakeDirCall = int (*)(const char* Path, mode_t Mode);
extern TMakeDirCall MakeDirCall;
