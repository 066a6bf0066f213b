// Writing files so that nothing is lost: every write, flush and close is
// checked, a file is replaced only by a complete new one, and no link found
// at a name is ever written through.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// A file that could not be written. The text names the file and the cause
// ("Could not write photo.jpg: No space left on device"); Error() is the
// system's error number.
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
