// The file and folder dialogs of the main window, behind a small interface so
// that tests can answer them without a modal window.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class TFileDialogs {
 public:
  virtual ~TFileDialogs() = default;
  // The chosen folder, or an empty text when cancelled.
  virtual QString ChooseFolder(QWidget* Parent) = 0;
  // The chosen files in the dialog's order; empty when cancelled.
  virtual QStringList ChooseFiles(QWidget* Parent, const QString& Filter) = 0;
  // One existing file to open, or an empty text.
  virtual QString ChooseOpenFile(QWidget* Parent, const QString& Filter) = 0;
  // A file name to save to, or an empty text.
  virtual QString ChooseSaveFile(QWidget* Parent, const QString& Filter, const QString& DefaultSuffix) = 0;
};

// The platform's own dialogs.
class TQtFileDialogs : public TFileDialogs {
 public:
  QString ChooseFolder(QWidget* Parent) override;
  QStringList ChooseFiles(QWidget* Parent, const QString& Filter) override;
  QString ChooseOpenFile(QWidget* Parent, const QString& Filter) override;
  QString ChooseSaveFile(QWidget* Parent, const QString& Filter, const QString& DefaultSuffix) override;
};

// "Title|*.a;*.b" (the form the program writes its filters in) to the dialog's
// "Title (*.a *.b)".
QString DialogFilter(const QString& Filter);
