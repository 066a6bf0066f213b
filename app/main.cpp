// Program start: the runtime, the classes found by name, the application object and
// the four windows, then the message loop.
#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

#include "bmpdsgn.h"
#include "cropfrm.h"
#include "infofrm.h"
#include "mainfrm.h"
#include "platform_services.h"
#include "vg_threadstart.h"
#include "wactions.h"

static int ProgramMain(int argc, char** argv) {
  QApplication App(argc, argv);
  WatchThreadStarts();
  KeepQtThreads();
  InstallPlatformServices();
  InitializeModules();
  QApplication::setApplicationName("Lumirex");
  QApplication::setApplicationDisplayName("Lumirex");
  App.setStyle("Fusion");

  // The main window composes the others: the crop window follows its
  // preview, the information window shows its photos.
  TfrmWatermark MainForm;
  TfrmCrop CropForm(MainForm.PreviewLink(), &MainForm);
  MainForm.SetCropWindow(&CropForm);
  TglintBitmapEditor BitmapEditor(&MainForm);
  TfrmInfo InfoForm([&MainForm] { return MainForm.SelectedPhoto(); }, &MainForm);
  MainForm.SetPhotoInfoViewer([&InfoForm](TvgWatermarkItem* Photo) { InfoForm.ShowModalInfo(Photo); });
  InstallInfoTagPicker(InfoForm);
  MainForm.show();
  const int Result = App.exec();
  if (SomeThreadFailedToStart()) {
    // A pool that could not make a thread waits for it for ever: the program
    // ends here instead of waiting for its pools.
    std::fflush(nullptr);
    std::_Exit(Result);
  }
  // Background loads hand their pictures to the application object: let them
  // end while it still exists.
  ThumbnailPool().clear();
  ThumbnailPool().waitForDone();
  QThreadPool::globalInstance()->waitForDone();
  return Result;
}

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
