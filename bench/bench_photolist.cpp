// Adding a folder of many photos to the photo list of a shown window: when
// the list becomes usable (first row selected and shown), when every row is
// there, the longest time the window did not handle events, the memory the
// list takes, and the time until the rows in view show their thumbnails
// (after the add, after a jump to the middle of the list, and on a walk
// through the whole list, after which every row holds its thumbnail).
//
// Two kinds of folder: small generated JPEGs with an EXIF block, and links to
// the camera files of the photo corpus taken in turn (their metadata, maker
// notes and embedded thumbnails are what a real folder holds).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "bench_window.h"
#include "mainfrm.h"
#include "platform_services.h"
#include "testphotos.h"
#include "ui_mainfrm.h"
#include "vg_listbox.h"
#include "wactions.h"

namespace {
double ResidentMB() {
  QFile F("/proc/self/statm");
  if (!F.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> Fields = F.readAll().split(' ');
  if (Fields.size() < 2) return 0;
  return Fields[1].toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Count small JPEGs with an EXIF block (copies of one file), made once per count.
QString SmallPhotosFolder(int Count) {
  static std::map<int, QString> Made;
  if (auto It = Made.find(Count); It != Made.end()) return It->second;
  const QString F = Scratch().path() + QString("/small%1").arg(Count);
  QDir().mkpath(F);
  const QString Seed = Scratch().path() + "/seed.jpg";
  if (!QFile::exists(Seed)) {
    MakePhoto(Seed, 64, 48);
    AddExif(Seed, 6, "2020:01:02 03:04:05");
  }
  for (int i = 0; i < Count; ++i) QFile::copy(Seed, F + QString("/photo%1.jpg").arg(i, 5, 10, QChar('0')));
  return Made[Count] = F;
}

// Count links to the corpus's camera JPEGs, taken in turn; empty without the corpus.
QString CameraPhotosFolder(int Count) {
  static std::map<int, QString> Made;
  if (auto It = Made.find(Count); It != Made.end()) return It->second;
  QStringList Sources;
  const QDir Corpus(LUMIREX_CORPUS_DIR);
  for (const QString& N : Corpus.entryList({"*.jpg", "*.JPG"}, QDir::Files, QDir::Name))
    if (N.contains('_')) Sources << Corpus.filePath(N);  // Make_Model_name.jpg: a camera's file
  if (Sources.isEmpty()) return QString();
  const QString F = Scratch().path() + QString("/camera%1").arg(Count);
  QDir().mkpath(F);
  for (int i = 0; i < Count; ++i)
    QFile::link(Sources[i % Sources.size()], F + QString("/photo%1.jpg").arg(i, 5, 10, QChar('0')));
  return Made[Count] = F;
}

// True when every thumbnail that shows in the list's view has its picture (a
// row whose frame only just reaches into the view shows no thumbnail yet).
bool RowsInViewHavePictures(TvgListBox* List) {
  bool Any = false;
  for (TvgListBoxItem* Item : List->ShownItems()) {
    auto* Row = qobject_cast<TvgWatermarkItem*>(Item);
    if (!Row || !Row->Thumbnail || Row->Thumbnail->visibleRegion().isEmpty()) continue;
    Any = true;
    if (Row->Thumbnail->Picture().isNull()) return false;
  }
  return Any;
}

void AddFolder(benchmark::State& State, bool Camera) {
  const int Count = static_cast<int>(State.range(0));
  const QString Folder = Camera ? CameraPhotosFolder(Count) : SmallPhotosFolder(Count);
  if (Folder.isEmpty()) return State.SkipWithError("no photo corpus");
  double Usable = 0, Complete = 0, Stall = 0, Memory = 0, Thumbs = 0, JumpThumbs = 0, MemoryAfterJump = 0, WalkTime = 0,
         MemoryAllThumbs = 0;
  for (auto _ : State) {
    auto W = std::make_unique<TfrmWatermark>();
    auto D = std::make_unique<TBenchDialogs>();
    D->Folder = Folder;
    W->SetFileDialogs(std::move(D));
    W->resize(996, 632);
    W->show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    TvgListBox* List = W->UI()->thumbList;
    const double Before = ResidentMB();

    // A timer that fires as often as it can: the longest gap between two of
    // its calls is the longest time the window did not answer.
    QElapsedTimer Clock;
    qint64 Last = 0, LongestGap = 0, UsableAt = -1;
    QTimer Beat;
    Beat.setTimerType(Qt::PreciseTimer);
    Beat.setInterval(1);
    QObject::connect(&Beat, &QTimer::timeout, [&] {
      const qint64 Now = Clock.elapsed();
      LongestGap = std::max(LongestGap, Now - Last);
      Last = Now;
      if (UsableAt < 0 && List->ItemIndex() == 0 && List->Item(0) && List->Item(0)->isVisible()) UsableAt = Now;
    });
    Clock.start();
    Beat.start();
    // The click comes from the event loop, as a user's would.
    QTimer::singleShot(0, W.get(), [&] { W->btnAddFolderClick(); });
    while (List->Count() < Count || UsableAt < 0) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (Clock.elapsed() > 600000) return State.SkipWithError("adding did not end");
    }
    const qint64 CompleteAt = Clock.elapsed();
    while (!RowsInViewHavePictures(List) && Clock.elapsed() < CompleteAt + 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 ThumbsAt = Clock.elapsed();
    Beat.stop();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const double After = ResidentMB();

    // A jump to the middle: the rows there get their pictures.
    QElapsedTimer Jump;
    Jump.start();
    List->verticalScrollBar()->setValue(List->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    while (!RowsInViewHavePictures(List) && Jump.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    JumpThumbs += static_cast<double>(Jump.elapsed());
    MemoryAfterJump += ResidentMB() - Before;

    // A walk from top to bottom, a view at a time, each view waiting for its
    // pictures: afterwards every row has its thumbnail (the 1,000-photo
    // folders only: the thumbnail threads run at a low priority).
    QScrollBar* Bar = List->verticalScrollBar();
    QElapsedTimer Walk;
    Walk.start();
    for (int V = 0; Count <= 1000; V += List->viewport()->height()) {
      Bar->setValue(std::min(V, Bar->maximum()));
      QCoreApplication::processEvents();
      QElapsedTimer Step;
      Step.start();
      while (!RowsInViewHavePictures(List) && Step.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (V >= Bar->maximum()) break;
    }
    WalkTime += static_cast<double>(Walk.elapsed());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    MemoryAllThumbs += ResidentMB() - Before;

    Usable += static_cast<double>(UsableAt);
    Complete += static_cast<double>(CompleteAt);
    Thumbs += static_cast<double>(ThumbsAt);
    Stall = std::max(Stall, static_cast<double>(LongestGap));
    Memory += After - Before;
    W.reset();
    ThumbnailPool().waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  const double N = static_cast<double>(State.iterations());
  State.counters["photos"] = Count;
  State.counters["usable_ms"] = Usable / N;
  State.counters["complete_ms"] = Complete / N;
  State.counters["thumbs_ms"] = Thumbs / N;
  State.counters["jump_thumbs_ms"] = JumpThumbs / N;
  State.counters["longest_block_ms"] = Stall;
  State.counters["list_MB"] = Memory / N;
  if (Count <= 1000) {
    State.counters["walk_ms"] = WalkTime / N;
    State.counters["list_MB_all_thumbs"] = MemoryAllThumbs / N;
  }
  State.counters["list_MB_after_jump"] = MemoryAfterJump / N;
}

void BM_AddSmallPhotos(benchmark::State& State) { AddFolder(State, false); }
void BM_AddCameraPhotos(benchmark::State& State) { AddFolder(State, true); }
// One add per case, in a window of its own. The memory figures hold for the
// first case a process runs (later ones reuse what the earlier freed): run
// one case per process (--benchmark_filter) and repeat the process for the
// best times.
BENCHMARK(BM_AddSmallPhotos)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddCameraPhotos)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  InstallPlatformServices();
  RegisterItemClasses();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("Goals for 10,000 photos: usable_ms <= 2000, complete_ms <= 10000, longest_block_ms <= 100, "
              "list_MB < 300\n");
  benchmark::Shutdown();
  return 0;
}
