// Batch generation: the generation options panel, the naming of the output
// files and the loop that renders and writes one file per photo.
#pragma once

#include <QString>
#include <QThreadPool>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "vg_datetime.h"

namespace Ui {
class TGenerationOptions;
}
class QPropertyAnimation;
class QFontMetrics;
class QLabel;
class QSize;
class TfrmWatermark;
class TimgData;
class TvgBitmap;
class TvgAniIndicator;

// ---------------------------------------------------------------------------
// Naming

// The extension of an output format's text ("JPEG" gives ".jpg"); empty for
// a text that is no output format.
QString OutputExtension(const QString& FormatText);
// Everything before the last "." of the file name part; the folder part is
// kept ("a/photo.final.jpg" gives "a/photo.final", "a.b/photo" stays).
QString RemoveFileExt(const QString& FileName);
// The folder part of a path, up to and including its last "/"; empty
// without one.
QString ExtractFilePath(const QString& FileName);
// The parameter text of the image service for an output format: for "JPEG"
// "Quality=" and Round(100 x Quality) and a blank, otherwise empty.
std::string SaveParameters(const QString& FormatText, float Quality);

enum class TBatchNaming { OriginalName, ImageIndex, FileDate };

// The base of an output name before prefix, suffix and extension: the
// photo's name without folder and last extension, its 0-based position, or
// the file's modification date in DateFormat with unsafe characters replaced.
QString BatchBaseName(TBatchNaming Naming, const QString& PhotoFileName, int Index, const QString& DateFormat);

// The date part of a date-named output: FileDate formatted with DateFormat,
// then passed through SafeFileNameChars.
QString FormatFileDate(const QString& DateFormat, TDateTime FileDate);

// A message as the options panel's strip of size Box shows it: wrapped, with
// a line break allowed after every "/", and the longest path shortened in its
// middle ("…") when the whole text would not fit.
QString FitMessage(const QString& Text, const QFontMetrics& Metrics, const QSize& Box);

// A failure to write an output file; the message names the file and the cause.
class EBatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the output file exclusively under FirstName, or, when a file or
// folder of that name exists (or appears meanwhile), under the first free
// name of (FirstName without extension) + "-" + n + extension, n = 1, 2, ...
// Returns the name taken; the file exists, empty, when this returns. With Fd
// the handle that created it stays open and is handed back, so that the
// output is written through it and never through whatever may later stand
// under that name; without, it is closed. EBatchError when the file cannot
// be created for any other reason.
QString CreateOutputFile(const QString& FirstName, int* Fd = nullptr);

// An output file made by CreateOutputFile, with the handle that made it.
class TOutputFile {
 public:
  TOutputFile(QString Name, int Fd) : FName(std::move(Name)), FFd(Fd) {}
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  const QString& Name() const { return FName; }
  int Handle() const { return FFd; }
  // True while the name still names the file that the handle made (not a
  // link or another file put in its place).
  bool StillOurs() const;
  // Removes the file when the name still names it. False when it is still
  // there because the folder does not allow its removal.
  bool Remove();

 private:
  QString FName;
  int FFd;
};

// Writes Bitmap in the format of the output's extension through the output's
// handle, with the image service's parameter text, and makes it reach the
// disk. For a JPEG output with Meta (a photo with EXIF data whose metadata is
// kept) the file gets the photo's metadata segments with the program's name
// as "Software", the new width and height, Orientation 1 and a thumbnail of
// the output. Icc (APP2 segments of the source's colour profile) goes into
// every JPEG output and, as its colour profile chunk, into a PNG output.
// EBatchError naming the output and the cause ("Could not write <name>: No
// space left on device") when the data cannot be encoded or written; the
// output is then removed, or the message says that it is left behind.
void WriteOutputFile(const TvgBitmap& Bitmap, TOutputFile& Output, const std::string& Params, const TimgData* Meta,
                     const std::string& Icc = std::string());
// WriteOutputFile without the clean-up: EBatchError when the output cannot be
// encoded or written, the output left as it is. Safe on any thread.
void WriteOutputData(const TvgBitmap& Bitmap, TOutputFile& Output, const std::string& Params, const TimgData* Meta,
                     const std::string& Icc = std::string());
// The message of a failed output after removing what it left: Message, or,
// when the file cannot be removed, Message naming the file left behind.
QString FailedOutputMessage(const QString& Message, TOutputFile& Output);

// "N photos could not be read: a.jpg, b.jpg" (one photo: "1 photo could not
// be read: a.jpg"); empty for no file.
QString SkippedPhotosText(const QStringList& FileNames);

// The text that the "Software" tag takes in a generated JPEG.
inline constexpr const char* KSoftwareName = "Quorvel Lumirex";

// ---------------------------------------------------------------------------
// The generation options: an overlay over the main window holding the
// sliding panel rectOptions.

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
  // Shows Text in the panel's message strip.
  void ShowHint(const QString& Text);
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

// ---------------------------------------------------------------------------
// The batch

class TBatchGenerator : public QObject {
  Q_OBJECT
 public:
  TBatchGenerator(TfrmWatermark& Window, TGenerationOptions& Options);

  // "Start": the checks, then one output per photo.
  void btnStartClick();
  bool Running() const { return FRunning; }
  // The last error that stopped a batch; empty after a batch that completed.
  const QString& LastError() const { return FLastError; }
  // The photos of the last batch whose pictures could not be read, and so
  // got no output.
  const QStringList& Skipped() const { return FSkipped; }
  // How long the last batch took from its first photo to its last, in seconds.
  double LoopSeconds() const { return FLoopSeconds; }

  // The progress overlay's text.
  QLabel* LoadingText() const { return FLoadingText; }

 private:
  void BuildProgressOverlay();
  void ShowProgress();
  void HideProgress();
  // Keeps the menu entries and the photo column that would change the photo
  // list from running while the batch walks it.
  void LockPhotoList(bool Lock);
  // Renders photo Index through the render thread and waits for it; with
  // Picture, from that picture of the photo loaded beforehand. False when the
  // render had to load the photo and could not read it.
  bool RenderPhoto(int Index, std::unique_ptr<TvgBitmap> Picture);
  void FadeIndicator(qreal From, qreal To);

  TfrmWatermark& FWindow;
  TGenerationOptions& FOptions;
  // The next photo loads, and the previous photo's file is written, on these
  // while a photo renders.
  QThreadPool FLoadPool;
  QThreadPool FWritePool;
  bool FRunning = false;
  QString FLastError;
  QStringList FSkipped;
  double FLoopSeconds = 0;
  bool FPhotoColumnWasEnabled = true;
  QWidget* FLoadingIndicator = nullptr;
  TvgAniIndicator* FLoadingAni = nullptr;
  QLabel* FLoadingText = nullptr;
  QPropertyAnimation* loadingShowAni = nullptr;
  QPropertyAnimation* loadingHideAni = nullptr;
};

// Creates the batch over the main window's options overlay (layoutOptions)
// and connects "Generate", "Start" and "...".
TBatchGenerator* InstallBatchGeneration(TfrmWatermark& Window);
