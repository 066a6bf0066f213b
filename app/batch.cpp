#include "batch.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <algorithm>
#include <map>
#include <utility>

#include "previewrenderer.h"
#include "progressoverlay.h"
#include "ui_generationoptions.h"
#include "ui_mainfrm.h"
#include "vg_listbox.h"
#include "wactions.h"

TBatchGenerator::TBatchGenerator(Ui::TfrmWatermark& Window, TPreviewRenderer& Preview,
                                 std::function<void()> StopRender, QObject* Parent)
    : QObject(Parent),
      FWindow(Window),
      FOptions(*Window.layoutOptions),
      FPreview(Preview),
      FStopRender(std::move(StopRender)),
      FProgress(new TProgressOverlay(Window.layoutIndicator, this)) {}

QLabel* TBatchGenerator::LoadingText() const { return FProgress->Text(); }

void TBatchGenerator::Stop(std::function<void()> Then) {
  if (!FRunning) {
    if (Then) Then();
    return;
  }
  if (Then) FAfterStop = std::move(Then);
  FStopAsked = true;
  if (FRun) FRun->Stop("The batch was stopped.");
}

void TBatchGenerator::LockPhotoList(bool Lock) {
  Ui::TfrmWatermark* U = &FWindow;
  for (QAction* A : {U->AddFolder1, U->AddFiles1, U->Clear1}) A->setEnabled(!Lock);
  // The overlay keeps the mouse off the toolbar, not the keyboard.
  U->layoutToolbar->setEnabled(!Lock);
  if (Lock) {
    FPhotoColumnWasEnabled = U->layerThumb->isEnabled();
    U->layerThumb->setEnabled(false);
  } else {
    U->layerThumb->setEnabled(FPhotoColumnWasEnabled);
  }
}

void TBatchGenerator::btnStartClick() {
  if (FRunning) return;
  Ui::TGenerationOptions* O = FOptions.UI();
  if (!FOptions.CheckOptions()) return;
  TvgListBox* List = FWindow.thumbList;
  auto* Selected = qobject_cast<TvgWatermarkItem*>(List->Selected());
  if (!Selected) return;

  // The destination folder, fixed once for the whole batch.
  TBatchOptions Options;
  QString& Dest = Options.Dest;
  if (O->checkDestFolder->isChecked()) {
    Dest = O->textDestFolder->text();
    if (!Dest.isEmpty() && !Dest.endsWith('/')) Dest += '/';
  } else {
    Dest = ExtractFilePath(Selected->FileName);
  }
  if (!Dest.isEmpty()) {
    const QString Reason = CreateFolders(Dest);
    if (!Reason.isEmpty()) {
      FOptions.ShowHint(QString("Could not create the folder %1: %2.").arg(Dest, Reason), Dest);
      return;
    }
  }

  const QString Folder = Dest;
  const QString Format = O->listFormat->currentText();
  Options.Ext = OutputExtension(Format);
  Options.Prefix = O->textPrefix->text();
  Options.Suffix = O->textSuffix->text();
  Options.DateFormat = O->dateFormat->currentText();
  Options.Naming = FOptions.Naming();
  Options.Params = SaveParameters(Format, FOptions.Quality());
  Options.SaveExif = O->checkSaveExif->isChecked();

  // Running from here on: the panel's slide-out pumps events, and neither a
  // second "Start" nor a change of the photo list may come in between.
  FRunning = true;
  LockPhotoList(true);
  // The panel slides away, then the progress box fades in, while the work
  // begins: the waits of the batch keep the animations running.
  FProgress->SetText("generate...");
  FOptions.HideOptionsThen([this] { FProgress->Show(); });
  FLastError.clear();
  const int Remembered = List->ItemIndex();
  List->SetItemIndex(-1);
  FStopRender();

  // The selected photo's picture, loaded and unchanged since, serves its own
  // output when that photo comes first: it is not loaded again.
  // What its last render held tells what the first photos will need, when
  // it rendered the styles the batch takes now.
  std::unique_ptr<TvgBitmap> FirstPicture;
  std::shared_ptr<const TPhotoFileData> FirstData;
  TRenderMemory FirstNeed;
  if (List->Count() > 0 && List->Item(0) == Selected) {
    FirstNeed = FPreview.MeasuredMemory(Selected);
    FirstPicture = FPreview.TakeSourcePicture(FirstData);
  }
  // Nothing of the preview shows while the batch runs (there is no selected
  // photo): its pictures make room for the batch's, and the photo selected
  // again afterwards is loaded afresh.
  FPreview.DropPictures(false);
  FPreview.SetNewImage(true);

  // The photos as they are now; the list is locked while the batch runs.
  std::vector<TBatchPhoto> Photos;
  for (int i = 0; i < List->Count(); ++i)
    if (auto* Photo = qobject_cast<TvgWatermarkItem*>(List->Item(i)))
      Photos.push_back(TBatchPhoto{Photo->TakeSnapshot(), Photo->FileName, i});
  if (Photos.empty() || Photos.front().Index != 0) FirstPicture.reset();
  std::vector<int> Indexes;  // their places in the list, in order
  std::map<int, QPointer<TvgWatermarkItem>> Items;  // the photos' items by place
  for (const TBatchPhoto& P : Photos) {
    Indexes.push_back(P.Index);
    Items[P.Index] = P.Photo.Source;
  }

  {
    // The styles as they are now: an edit made while the batch runs waits
    // for the next batch.
    TvgStyleStack Styles;
    TakeItemSnapshots(*FWindow.actionList, *FWindow.watermarksList, Styles);
    TBatchRun Run(std::move(Photos), std::move(Options), std::move(Styles));
    Run.SetFirstPicture(std::move(FirstPicture), std::move(FirstData));
    Run.SetFirstPhotoNeed(FirstNeed);
    // A render's whole crop goes to its photo's item on this thread, unless
    // the item is gone by then.
    connect(&Run, &TBatchRun::WholeCropFound, this, [Items](int Index, int Rotation, const TvgRect& R) {
      const auto It = Items.find(Index);
      if (It != Items.end()) ApplyWholeCrop(It->second, Rotation, R);
    });
    // The box names the photo whose file is finished next in list order,
    // with its place in the batch.
    connect(&Run, &TBatchRun::PhotoAwaited, this, [this, Indexes, Folder](int Index, const QString& Name) {
      const auto At = std::lower_bound(Indexes.begin(), Indexes.end(), Index);
      const QString Text = QString("Generating file %1... (%2 of %3)")
                               .arg(Name)
                               .arg(At - Indexes.begin() + 1)
                               .arg(Indexes.size());
      FProgress->SetText(Text, Folder);
      emit ProgressShown(Text);
    });
    FRun = &Run;
    if (FStopAsked) Run.Stop("The batch was stopped.");
    Run.Run();
    FRun = nullptr;
    FLastError = Run.LastError();
    FSkipped = Run.Skipped();
    FLoopSeconds = Run.LoopSeconds();
    FMostInFlight = Run.MostInFlight();
    FFirstWave = Run.FirstWave();
    const QString Message = Run.EndMessage();

    FOptions.FinishSliding();
    FProgress->Hide();
    LockPhotoList(false);
    FRunning = false;
    const bool Stopped = std::exchange(FStopAsked, false);
    List->SetItemIndex(Remembered);
    if (Stopped) {
      // Whoever stopped the batch goes on once this handler has returned.
      if (std::function<void()> Then = std::exchange(FAfterStop, nullptr))
        QMetaObject::invokeMethod(this, std::move(Then), Qt::QueuedConnection);
    } else if (!FLastError.isEmpty() || !FSkipped.isEmpty()) {
      // The batch stopped, or left photos out: say so in the panel, which
      // opens again.
      FOptions.btnGenerateClick();
      FOptions.ShowHint(Message, Folder);
    }
  }
}

TBatchGenerator* InstallBatchGeneration(Ui::TfrmWatermark& Window, TPreviewRenderer& Preview,
                                        std::function<void()> StopRender, std::function<QString()> ChooseFolder,
                                        QObject* Parent) {
  TGenerationOptions* Options = Window.layoutOptions;
  auto* Batch = new TBatchGenerator(Window, Preview, std::move(StopRender), Parent);
  Batch->setObjectName("batchGenerator");
  Options->OnChooseFolder = std::move(ChooseFolder);
  Options->OnStart = [Batch] { Batch->btnStartClick(); };
  QObject::connect(Window.btnGenerate, &QAbstractButton::clicked, Options, &TGenerationOptions::btnGenerateClick);
  return Batch;
}
