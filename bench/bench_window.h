// What the window benchmarks share: file dialogs that answer without asking,
// and a scratch folder that lives as long as the program.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "filedialogs.h"

class TBenchDialogs : public TFileDialogs {
 public:
  QString Folder;
  QString ChooseFolder(QWidget*) override { return Folder; }
  QStringList ChooseFiles(QWidget*, const QString&) override { return {}; }
  QString ChooseOpenFile(QWidget*, const QString&) override { return {}; }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&) override { return {}; }
};

inline QTemporaryDir& Scratch() {
  static QTemporaryDir Dir;
  return Dir;
}
