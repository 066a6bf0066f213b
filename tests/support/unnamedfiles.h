// Tests of the output files: whether a folder has unnamed files, and a scope
// in which outputs are made under their names at once.
#pragma once

#include <QFile>
#include <QString>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "outputnaming.h"

// True when Folder's file system has unnamed files.
inline bool HasUnnamedFiles(const QString& Folder) {
  const int Fd = ::open(QFile::encodeName(Folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (Fd < 0) return false;
  ::close(Fd);
  return true;
}

inline int NoUnnamedFiles(int, int, unsigned) {
  errno = EOPNOTSUPP;
  return -1;
}

// Puts the opening of unnamed files out of reach while it lives: each
// output is made under its name at once.
struct TWithoutUnnamedFiles {
  TOpenUnnamedCall Before = OpenUnnamedCall;
  explicit TWithoutUnnamedFiles(bool Active = true) {
    if (Active) OpenUnnamedCall = NoUnnamedFiles;
  }
  ~TWithoutUnnamedFiles() { OpenUnnamedCall = Before; }
  TWithoutUnnamedFiles(const TWithoutUnnamedFiles&) = delete;
  TWithoutUnnamedFiles& operator=(const TWithoutUnnamedFiles&) = delete;
};
