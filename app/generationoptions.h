// The generation options panel: an overlay over the main window holding the
// sliding panel rectOptions, its checks and its message strip. It gives the
// chosen options; the batch runs elsewhere.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "outputnaming.h"

namespace Ui {
class TGenerationOptions;
}
class QFontMetrics;
class QPropertyAnimation;
class QSize;

// A message as the options panel's strip of size Box shows it: wrapped, with
// a line break allowed after every "/", and, when the whole text would not
// fit, the folder parts of its paths shortened in their middle ("…"); file
// names and every other word stay whole. A text that still does not fit (a
// list of many files) shows the words that do, then "…"; a word too long for
// the strip on its own is cut where the strip ends. The folder parts
// are the places where Folder occurs in the text; without Folder, each path
// runs from a "/" at the text's start or after a blank up to the last "/"
// before the next such path, so blanks inside a path do not cut it.
QString FitMessage(const QString& Text, const QFontMetrics& Metrics, const QSize& Box,
                   const QString& Folder = QString());

class TGenerationOptions : public QWidget {
  Q_OBJECT
 public:
  explicit TGenerationOptions(QWidget* Parent);
  ~TGenerationOptions() override;

  Ui::TGenerationOptions* UI() const { return ui.get(); }

  // "Generate": centre the panel, show the overlay and slide the panel in.
  void btnGenerateClick();
  // "Cancel": clear the message, slide the panel out and hide the overlay.
  void btnCancelClick();
  // "...": the chosen folder, with "/" appended, goes into textDestFolder.
  void btnSelectDestClick();
  // The format page follows the chosen format.
  void listFormatChange();

  // The three checks in their order; a failed one shows its message in the
  // panel and returns false.
  bool CheckOptions();
  // Shows Text in the panel's message strip; Folder is the folder its paths
  // lie in, when it names files of one folder (see FitMessage).
  void ShowHint(const QString& Text, const QString& Folder = QString());
  void ClearHint();
  // Slides the panel out and hides the overlay.
  void HideOptions();
  // Starts the same slide and returns at once; when the slide has ended the
  // overlay hides and Then runs.
  void HideOptionsThen(const std::function<void()>& Then);
  // Waits for a slide that HideOptionsThen started.
  void FinishSliding();

  // Asks for a folder; set by the main window (its dialog seam).
  std::function<QString()> OnChooseFolder;
  // "Start" pressed.
  std::function<void()> OnStart;

  // The JPEG quality track's value, 0 to 1.
  float Quality() const;
  // The naming chosen by the three radio buttons.
  TBatchNaming Naming() const;

 protected:
  void resizeEvent(QResizeEvent* E) override;

 private:
  // Runs an animation of the panel's vertical position and pumps the event
  // loop until it has finished.
  void Slide(QPropertyAnimation* Animation);

  std::unique_ptr<Ui::TGenerationOptions> ui;
  QPropertyAnimation* optionsShow = nullptr;
  QPropertyAnimation* optionsHide = nullptr;
};
