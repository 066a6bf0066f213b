/*
 * Converts filter text of alternating names and patterns, separated by '|', into Qt's filter form,
 * and opens Qt's dialogs for choosing a folder, files to add, a file to open or a save file.
 */
#include "filedialogs.h"

#include <QFileDialog>

QString DialogFilter(const QString& Filter) {
  const QStringList Parts = Filter.split('|');
  QStringList Out;
  // Takes the parts two at a time, so a name left without patterns is dropped;
  // "Images|*.jpg;*.png" becomes "Images (*.jpg *.png)".
  for (int i = 0; i + 1 < Parts.size(); i += 2) {
    QString Patterns = Parts[i + 1];
    Patterns.replace(';', ' ');
    Out << Parts[i] + " (" + Patterns + ")";
  }
  return Out.join(";;");
}

QString TQtFileDialogs::ChooseFolder(QWidget* Parent) {
  return QFileDialog::getExistingDirectory(Parent, "Choose a Folder of Images");
}

QStringList TQtFileDialogs::ChooseFiles(QWidget* Parent, const QString& Filter) {
  return QFileDialog::getOpenFileNames(Parent, "Add Images", QString(), DialogFilter(Filter));
}

QString TQtFileDialogs::ChooseOpenFile(QWidget* Parent, const QString& Filter) {
  return QFileDialog::getOpenFileName(Parent, QString(), QString(), DialogFilter(Filter));
}

QString TQtFileDialogs::ChooseSaveFile(QWidget* Parent, const QString& Filter, const QString& DefaultSuffix) {
  QFileDialog D(Parent, QString(), QString(), DialogFilter(Filter));
  D.setAcceptMode(QFileDialog::AcceptSave);
  D.setDefaultSuffix(DefaultSuffix);
  // A cancelled dialog, or one that selected nothing, gives an empty name.
  if (D.exec() != QDialog::Accepted || D.selectedFiles().isEmpty()) return QString();
  return D.selectedFiles().first();
}
