/*
 * Runs the generation options overlay. The constructor fills the format list from OutputFormats
 * and wires the buttons. btnGenerateClick slides the panel rectOptions down from above the top
 * edge, and HideOptions or HideOptionsThen slides it back up and hides the overlay. CheckOptions
 * validates the choices and reports the first problem through ShowHint, which fits the message to
 * the strip with FitMessage. FitMessage first lets every "/" break a line, then shortens folder
 * parts, then cuts the text at the last word that fits.
 */
#include "generationoptions.h"

#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QLabel>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QList>
#include <QPair>
#include <algorithm>
#include <cmath>

#include "appfuncs.h"
#include "ui_generationoptions.h"
#include "vg_outputformats.h"
#include "vg_trackbar.h"

namespace {
// Vertical positions of the panel: -370 puts its top 370 pixels above the overlay's top edge, and
// -10 puts it 10 pixels above that edge. Each slide between the two takes KSlideTime milliseconds.
constexpr int KPanelHidden = -370;
constexpr int KPanelShown = -10;
constexpr int KSlideTime = 200;
}  // namespace

TGenerationOptions::TGenerationOptions(QWidget* Parent) : QWidget(Parent), ui(new Ui::TGenerationOptions) {
  ui->setupUi(this);
  // The overlay stays hidden until btnGenerateClick shows it.
  hide();
  ui->optionsBack->setAttribute(Qt::WA_NoSystemBackground);
  ui->rectOptions->setAttribute(Qt::WA_StyledBackground);
  ui->hintRect->setAttribute(Qt::WA_StyledBackground);

  TvgTrackBar* Q = ui->jpegQuality;
  // Quality runs from 0 to 1 and starts at 0.8; Quality() reads this value back.
  Q->SetRange(0, 1);
  Q->SetViewportSize(0.1f);
  Q->SetFrequency(0);
  Q->SetTracking(true);
  Q->SetValue(0.8f);

  // Both animations drive the same "pos" property of rectOptions. Their start and end points are
  // set just before each run, because the horizontal position depends on the overlay's width at
  // that moment.
  optionsShow = new QPropertyAnimation(ui->rectOptions, "pos", this);
  optionsShow->setObjectName("optionsShow");
  optionsShow->setDuration(KSlideTime);
  optionsHide = new QPropertyAnimation(ui->rectOptions, "pos", this);
  optionsHide->setObjectName("optionsHide");
  optionsHide->setDuration(KSlideTime);

  connect(ui->btnCancel, &QPushButton::clicked, this, &TGenerationOptions::btnCancelClick);
  connect(ui->btnSelectDest, &QToolButton::clicked, this, &TGenerationOptions::btnSelectDestClick);
  connect(ui->btnStart, &QPushButton::clicked, this, [this] {
    if (OnStart) OnStart();
  });
  // Each name is converted from UTF-8 with its explicit size, so it need not be null-terminated.
  for (const TOutputFormat& F : OutputFormats())
    ui->listFormat->addItem(QString::fromUtf8(F.Name.data(), static_cast<qsizetype>(F.Name.size())));
  connect(ui->listFormat, &QComboBox::currentIndexChanged, this, &TGenerationOptions::listFormatChange);
  // Called once by hand so the JPEG and PNG pages match the format selected after filling, before
  // any index change has fired.
  listFormatChange();
}

TGenerationOptions::~TGenerationOptions() = default;

void TGenerationOptions::resizeEvent(QResizeEvent* E) {
  // The backdrop optionsBack always covers the whole overlay.
  ui->optionsBack->setGeometry(rect());
  QWidget::resizeEvent(E);
}

void TGenerationOptions::Slide(QPropertyAnimation* Animation) { RunAnimation(Animation); }

void TGenerationOptions::btnGenerateClick() {
  // The overlay takes its parent's full area and the panel is centred in it; for example, an
  // overlay 800 wide and a panel 500 wide give X = 150.
  if (parentWidget()) setGeometry(parentWidget()->rect());
  const int X = static_cast<int>(std::trunc((width() - ui->rectOptions->width()) / 2.0));
  // The panel is placed at the hidden position before show(), so the first frame shown has it
  // above the edge.
  ui->rectOptions->move(X, KPanelHidden);
  show();
  raise();
  optionsShow->setStartValue(QPoint(X, KPanelHidden));
  optionsShow->setEndValue(QPoint(X, KPanelShown));
  Slide(optionsShow);
}

void TGenerationOptions::HideOptions() {
  const int X = ui->rectOptions->x();
  optionsHide->setStartValue(QPoint(X, KPanelShown));
  optionsHide->setEndValue(QPoint(X, KPanelHidden));
  Slide(optionsHide);
  // hide() follows Slide, so the overlay vanishes only once the slide call has returned.
  hide();
}

void TGenerationOptions::HideOptionsThen(const std::function<void()>& Then) {
  const int X = ui->rectOptions->x();
  optionsHide->setStartValue(QPoint(X, KPanelShown));
  optionsHide->setEndValue(QPoint(X, KPanelHidden));
  // Done hides the overlay and runs Then. It is called either from the animation's finished signal
  // or directly below.
  auto Done = [this, Then] {
    hide();
    if (Then) Then();
  };
  connect(optionsHide, &QAbstractAnimation::finished, this, Done, Qt::SingleShotConnection);
  optionsHide->start();
  // When start left the animation not running, the code does not wait for finished. It drops the
  // pending connection to this object and calls Done directly, so Then still runs.
  if (optionsHide->state() != QAbstractAnimation::Running) {
    disconnect(optionsHide, &QAbstractAnimation::finished, this, nullptr);
    Done();
  }
}

void TGenerationOptions::FinishSliding() {
  // With no slide in progress this returns at once, without entering a nested loop.
  if (optionsHide->state() != QAbstractAnimation::Running) return;
  // A local event loop keeps events flowing until the hide animation's finished signal quits it;
  // the connection ends with Loop when it goes out of scope.
  QEventLoop Loop;
  connect(optionsHide, &QAbstractAnimation::finished, &Loop, &QEventLoop::quit);
  if (optionsHide->state() == QAbstractAnimation::Running) Loop.exec();
}

void TGenerationOptions::btnCancelClick() {
  // The message is cleared before the slide, so the next showing starts with an empty strip.
  ClearHint();
  HideOptions();
}

void TGenerationOptions::btnSelectDestClick() {
  // With no folder callback, or when the chooser returns an empty text (cancelled), the field
  // keeps its old value.
  if (!OnChooseFolder) return;
  QString Folder = OnChooseFolder();
  if (Folder.isEmpty()) return;
  // A trailing "/" is added only when missing; for example, "/photos/out" becomes "/photos/out/".
  if (!Folder.endsWith('/')) Folder += '/';
  ui->textDestFolder->setText(Folder);
}

void TGenerationOptions::listFormatChange() {
  const QString Text = ui->listFormat->currentText();
  // OutputFormatNamed may give nullptr for an unknown name or an empty selection, and both option
  // pages then hide.
  const TOutputFormat* F = OutputFormatNamed(Text.toStdString());
  ui->jpegLayout->setVisible(F && F->MaxQuality > 0);
  ui->pngLayout->setVisible(F && F->InterlaceChoice);
}

namespace {
constexpr QChar KBreak(0x200B);  // zero-width space: a line may break here

// A path may break after any "/".
QString Breakable(QString Text) { return Text.replace('/', QString('/') + KBreak); }

// Measures the text with the zero-width breaks from Breakable, using the box's width and a height
// of 2^20 so that height never limits the wrap. It then compares both measured sizes with Box.
bool Fits(const QString& Text, const QFontMetrics& Metrics, const QSize& Box) {
  const QRect Need = Metrics.boundingRect(QRect(0, 0, Box.width(), 1 << 20), Qt::TextWordWrap | Qt::AlignHCenter,
                                          Breakable(Text));
  return Need.width() <= Box.width() && Need.height() <= Box.height();
}
}  // namespace

namespace {
// Where the folder parts of the text's paths lie: (start, length) pairs, each
// ending with its "/".
QList<QPair<int, int>> FolderParts(const QString& Text, const QString& Folder) {
  // Example without Folder: "Saved /a/b/c.jpg /d/e.png" has paths starting at 6 and 17. These give
  // parts "/a/b/" (6, 5) and "/d/" (17, 3), leaving the file names outside the parts.
  QList<QPair<int, int>> Parts;
  // Occurrences of Folder are searched without overlap. When Folder does not occur, the path-start
  // search below is used instead.
  if (!Folder.isEmpty()) {
    for (int At = Text.indexOf(Folder); At >= 0; At = Text.indexOf(Folder, At + Folder.size()))
      Parts.append({At, static_cast<int>(Folder.size())});
    if (!Parts.isEmpty()) return Parts;
  }
  QList<int> Starts;
  for (int i = 0; i < Text.size(); ++i)
    if (Text[i] == '/' && (i == 0 || Text[i - 1] == ' ')) Starts.append(i);
  for (int k = 0; k < Starts.size(); ++k) {
    const int Next = k + 1 < Starts.size() ? Starts[k + 1] : static_cast<int>(Text.size());
    // The part ends at the last "/" before the next path start, so a blank inside a folder name
    // does not end it. A path whose only "/" is its first one gets no part.
    const int Last = Text.lastIndexOf('/', Next - 1);
    if (Last > Starts[k]) Parts.append({Starts[k], Last + 1 - Starts[k]});
  }
  return Parts;
}
}  // namespace

QString FitMessage(const QString& Text, const QFontMetrics& Metrics, const QSize& Box, const QString& Folder) {
  // First stage: the whole text with break points, when that fits.
  if (Fits(Text, Metrics, Box)) return Breakable(Text);
  const QList<QPair<int, int>> Parts = FolderParts(Text, Folder);
  int Longest = 0;
  // With no parts, Longest stays 0, the loop below does not run, and Shown keeps the full text.
  for (const auto& P : Parts) Longest = std::max(Longest, P.second);
  QString Shown = Text;
  // Every folder part keeps at most Keep of its characters, more of its end
  // (the folders nearest the file) than of its start.
  for (int Keep = Longest - 1; Keep >= 1; --Keep) {
    // Tail takes about two thirds, rounded up. Keep = 10 gives Tail 7 and Head 3, so
    // "/home/user/photos/" becomes "/ho…photos/"; Keep = 1 gives "…/".
    const int Tail = (Keep * 2 + 2) / 3, Head = Keep - Tail;
    Shown.clear();
    int From = 0;
    for (const auto& [At, Size] : Parts) {
      // Text between parts is copied unchanged, so file names and other words stay whole.
      Shown += Text.mid(From, At - From);
      const QString Part = Text.mid(At, Size);
      Shown += Size <= Keep ? Part : Part.left(Head) + QChar(0x2026) + Part.right(Tail);
      From = At + Size;
    }
    Shown += Text.mid(From);
    // The first Keep that fits wins. If none does, Shown ends as the Keep = 1 form, which the next
    // stage works on.
    if (Fits(Shown, Metrics, Box)) break;
  }
  if (!Fits(Shown, Metrics, Box)) {
    // Still too long (a list of many files): the words that fit, then "…";
    // a word too long for the strip on its own (a long file name) is cut
    // where the strip ends.
    const auto LongestCut = [&](const QList<qsizetype>& Cuts) {  // Cuts ascending
      // The binary search assumes that once a prefix fails to fit, no longer prefix fits. It
      // returns the longest cut that fits with "…" appended, or 0.
      qsizetype Low = 0, High = Cuts.size();  // Cuts[0, Low) fit, Cuts[High...] do not
      while (Low < High) {
        const qsizetype Mid = (Low + High) / 2;
        if (Fits(Shown.left(Cuts[Mid]) + QChar(0x2026), Metrics, Box)) Low = Mid + 1;
        else High = Mid;
      }
      return Low > 0 ? Cuts[Low - 1] : qsizetype(0);
    };
    QList<qsizetype> Cuts;  // after each blank
    // Each cut lies just after a blank; for example, "a b c" gives cuts 2 and 4.
    for (qsizetype i = Shown.indexOf(' '); i >= 0; i = Shown.indexOf(' ', i + 1)) Cuts.append(i + 1);
    qsizetype Cut = LongestCut(Cuts);
    const qsizetype Blank = Shown.indexOf(' ', Cut);
    const qsizetype WordEnd = Blank < 0 ? Shown.size() : Blank;
    // Cuts inside a word are tried only when the word after the cut does not fit on its own. A
    // position holding a low surrogate is skipped, so a surrogate pair is never split.
    if (!Fits(Shown.mid(Cut, WordEnd - Cut), Metrics, Box)) {
      Cuts.clear();
      for (qsizetype i = Cut + 1; i < WordEnd; ++i)
        if (!Shown[i].isLowSurrogate()) Cuts.append(i);
      Cut = std::max(Cut, LongestCut(Cuts));
    }
    // When no cut fits at all, Shown stays whole and overflows the strip.
    if (Cut > 0) Shown = Shown.left(Cut) + QChar(0x2026);
  }
  return Breakable(Shown);
}

void TGenerationOptions::ShowHint(const QString& Text, const QString& Folder) {
  // The message wraps onto the strip's lines; a folder too long for them is
  // shortened in its middle, and the whole text shows on hover.
  QLabel* L = ui->hintText;
  // The box is the label's contents rect, so the margins are left out; the tooltip keeps the
  // unshortened text.
  L->setText(FitMessage(Text, L->fontMetrics(), L->contentsRect().size(), Folder));
  L->setToolTip(Text);
  ui->hintRect->setVisible(true);
}

void TGenerationOptions::ClearHint() {
  ui->hintText->clear();
  ui->hintText->setToolTip(QString());
  ui->hintRect->setVisible(false);
}

bool TGenerationOptions::CheckOptions() {
  // The checks run in this order and stop at the first failure, so only one message shows.
  if (ui->checkDestFolder->isChecked() && ui->textDestFolder->text().isEmpty()) {
    ShowHint("Please select destination folder.");
    return false;
  }
  // Output into the same folder with autoRenameOriginal checked needs a prefix or a suffix.
  if (ui->checkSameFolder->isChecked() && ui->textPrefix->text().isEmpty() && ui->textSuffix->text().isEmpty() &&
      ui->autoRenameOriginal->isChecked()) {
    ShowHint("Please type prefix or suffix.");
    return false;
  }
  // Passing the first two checks clears any older message, so the strip is hidden when everything
  // passes; the format check below may still show a new one.
  ClearHint();
  if (ui->listFormat->currentIndex() < 0) {
    ShowHint("Please select output format.");
    return false;
  }
  return true;
}

float TGenerationOptions::Quality() const { return ui->jpegQuality->Value(); }

TBatchNaming TGenerationOptions::Naming() const {
  // The radio buttons are tested in order; when neither index nor date is checked, the original
  // name is used.
  if (ui->autoRenameIndex->isChecked()) return TBatchNaming::ImageIndex;
  if (ui->autoRenameDate->isChecked()) return TBatchNaming::FileDate;
  return TBatchNaming::OriginalName;
}

