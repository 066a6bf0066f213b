// Tests of the output files: whether a folder has unnamed files, scopes in
// which outputs are made and named as on file systems that lack unnamed
// files, links or renames that keep an existing name, and what a folder
// holds with and without the outputs' hidden temporaries.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "vg_filesafety.h"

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
// As FAT and exFAT answer.
inline int NoLinks(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}
// As a kernel or a FUSE file system that does not know the flag answers.
inline int NoRenameNoReplace(int, const char*, int, const char*) {
  errno = EINVAL;
  return -1;
}

// How outputs are made and named:
//   Unnamed      unnamed until complete (ext4, XFS, Btrfs, tmpfs);
//   Linked       under a hidden temporary, named by a link (no unnamed files:
//                many FUSE and network file systems);
//   Renamed      under a hidden temporary, renamed without replacing (no
//                links either: FAT, exFAT);
//   Checked      under a hidden temporary, renamed once the name is seen
//                free (none of these: FAT and exFAT through FUSE).
enum class TOutputWay { Unnamed, Linked, Renamed, Checked };

inline const char* OutputWayName(TOutputWay Way) {
  switch (Way) {
    case TOutputWay::Unnamed: return "unnamed";
    case TOutputWay::Linked: return "linked";
    case TOutputWay::Renamed: return "renamed";
    case TOutputWay::Checked: return "checked";
  }
  return "";
}

// The data rows of a Qt test run once for each way (column "Way").
inline void AddOutputWayRows() {
  QTest::addColumn<TOutputWay>("Way");
  for (TOutputWay W : {TOutputWay::Unnamed, TOutputWay::Linked, TOutputWay::Renamed, TOutputWay::Checked})
    QTest::newRow(OutputWayName(W)) << W;
}

// Makes outputs the Way given while it lives (Unnamed: as the system does).
struct TOutputWayScope {
  TOpenUnnamedCall OpenBefore = OpenUnnamedCall;
  TLinkCall LinkBefore = LinkCall;
  TRenameNoReplaceCall RenameBefore = RenameNoReplaceCall;
  explicit TOutputWayScope(TOutputWay Way) {
    if (Way != TOutputWay::Unnamed) OpenUnnamedCall = NoUnnamedFiles;
    if (Way == TOutputWay::Renamed || Way == TOutputWay::Checked) LinkCall = NoLinks;
    if (Way == TOutputWay::Checked) RenameNoReplaceCall = NoRenameNoReplace;
  }
  ~TOutputWayScope() {
    OpenUnnamedCall = OpenBefore;
    LinkCall = LinkBefore;
    RenameNoReplaceCall = RenameBefore;
  }
  TOutputWayScope(const TOutputWayScope&) = delete;
  TOutputWayScope& operator=(const TOutputWayScope&) = delete;
};

// Puts the opening of unnamed files out of reach while it lives: each output
// is written under a hidden temporary name.
struct TWithoutUnnamedFiles : TOutputWayScope {
  explicit TWithoutUnnamedFiles(bool Active = true)
      : TOutputWayScope(Active ? TOutputWay::Linked : TOutputWay::Unnamed) {}
};

// True when Leaf is the name of an output's hidden temporary.
inline bool IsTemporaryName(const QString& Leaf) { return Leaf.startsWith(".lumirex-") && Leaf.endsWith(".part"); }

// Everything a folder holds, hidden entries included, by name.
inline QStringList Entries(const QString& Folder) {
  return QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
// The same without the outputs' hidden temporaries, and those alone.
inline QStringList Named(const QString& Folder) {
  QStringList L = Entries(Folder);
  L.removeIf(IsTemporaryName);
  return L;
}
inline QStringList Temporaries(const QString& Folder) {
  QStringList L = Entries(Folder);
  L.removeIf([](const QString& N) { return !IsTemporaryName(N); });
  return L;
}
