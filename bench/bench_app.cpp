// The application's main road: adding many photos to the list, re-rendering
// a large photo after a setting change, and the smooth preview paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <chrono>
#include <vector>
#include <functional>
#include <memory>

#include "actionthread.h"
#include "effectstyles.h"
#include "vg_checkbox.h"
#include "vg_listbox.h"
#include "bench_window.h"
#include "mainfrm.h"
#include "placement.h"
#include "platform_services.h"
#include "stylefile.h"
#include "testphotos.h"
#include "textwatermark.h"
#include "ui_mainfrm.h"
#include "vg_pixelpool.h"
#include "wactions.h"

#include <sys/resource.h>

namespace {
// 1,000 small JPEGs with an EXIF block, made once.
QString ManyPhotosFolder() {
  static const QString Folder = [] {
    const QString F = Scratch().path() + "/many";
    QDir().mkpath(F);
    MakePhoto(F + "/seed.jpg", 64, 48);
    AddExif(F + "/seed.jpg", 6, "2020:01:02 03:04:05");
    for (int i = 0; i < 1000; ++i) QFile::copy(F + "/seed.jpg", F + QString("/photo%1.jpg").arg(i, 4, 10, QChar('0')));
    QFile::remove(F + "/seed.jpg");
    return F;
  }();
  return Folder;
}

// A 24-megapixel photo, made once.
QString LargePhoto() {
  static const QString Name = [] {
    const QString N = Scratch().path() + "/large.jpg";
    TvgBitmap B(6000, 4000);
    for (int y = 0; y < B.Height(); ++y) {
      std::uint32_t* Row = B.ScanLine(y);
      for (int x = 0; x < B.Width(); ++x) Row[x] = 0xFF000000u | ((x & 0xFF) << 8) | (y & 0xFF) | ((x ^ y) & 0xFF) << 16;
    }
    B.SaveToFile(N.toStdString(), "Quality=85");
    return N;
  }();
  return Name;
}

std::unique_ptr<TfrmWatermark> NewWindow(TBenchDialogs*& Dialogs) {
  auto W = std::make_unique<TfrmWatermark>();
  auto D = std::make_unique<TBenchDialogs>();
  Dialogs = D.get();
  W->SetFileDialogs(std::move(D));
  return W;
}

// The effect styles, for choosing which to switch on.
enum class TEffect { None, Shadow, Bevel, Other };

TEffect EffectOf(QObject* Item) {
  if (qobject_cast<TvgShadowItem*>(Item)) return TEffect::Shadow;
  if (qobject_cast<TvgBevelItem*>(Item)) return TEffect::Bevel;
  if (qobject_cast<TvgGlowItem*>(Item) || qobject_cast<TvgReflectionItem*>(Item)) return TEffect::Other;
  return TEffect::None;
}

// A window with a 1000 x 700 view and the styles On chooses switched on.
std::unique_ptr<TfrmWatermark> WindowWithEffects(TBenchDialogs*& Dialogs, const std::function<bool(TEffect)>& On) {
  auto W = NewWindow(Dialogs);
  W->UI()->imageLayer->setFixedSize(1000, 700);
  W->UI()->imageLayer->resize(1000, 700);
  TvgListBox* Styles = W->UI()->actionList;
  for (int i = 0; i < Styles->Count(); ++i) {
    auto* Item = Styles->Item(i);
    if (auto* A = qobject_cast<TvgActionItem*>(Item); A && On(EffectOf(Item)))
      A->EyeCheckBox()->SetIsChecked(true);
  }
  return W;
}

// Until the render started last has ended and its result is in place: a
// render started while the previous one was still being put in place waits
// for it, and only then runs.
void WaitRenderFinished(TfrmWatermark& W) {
  while (W.Preview().Rendering() || !(W.Preview().ActionThread() && W.Preview().ActionThread()->isFinished()))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Adding a folder of 1,000 photos: rows, sizes, dates and metadata; the
// window is not shown, so no thumbnail is loaded.
void BM_AddFolder1000(benchmark::State& State) {
  const QString Folder = ManyPhotosFolder();
  TBenchDialogs* Dialogs = nullptr;
  auto W = NewWindow(Dialogs);
  Dialogs->Folder = Folder;
  for (auto _ : State) {
    W->btnAddFolderClick();
    // The rows come in the background.
    while (W->AddingPhotos()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    State.PauseTiming();
    if (W->UI()->thumbList->Count() != 1000) State.SkipWithError("not every photo was added");
    WaitRenderFinished(*W);
    W->btnClearClick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    State.ResumeTiming();
  }
  State.counters["photos"] = 1000;
}
BENCHMARK(BM_AddFolder1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Re-render of a loaded 24-megapixel photo with no item active, from the
// change event to the end of the completion, against one plain copy of the
// same picture measured in the same run.
void BM_Rerender24MP(benchmark::State& State) {
  TBenchDialogs* Dialogs = nullptr;
  auto W = NewWindow(Dialogs);
  W->UI()->imageLayer->setFixedSize(1000, 700);
  W->UI()->imageLayer->resize(1000, 700);
  W->AddPhoto(LargePhoto());
  W->AfterAdding();
  WaitRenderFinished(*W);
  // The photo has been on screen for a moment: the spare picture is ready.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  TvgBitmap Copy(W->Preview().ResultBitmap().Width(), W->Preview().ResultBitmap().Height());
  std::vector<double> RenderTimes, CopyTimes;
  for (auto _ : State) {
    auto C0 = std::chrono::steady_clock::now();
    Copy.Assign(W->Preview().SourceBitmap());
    auto C1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Copy.Bits());
    auto T0 = std::chrono::steady_clock::now();
    W->ActionChange(nullptr);
    WaitRenderFinished(*W);
    auto T1 = std::chrono::steady_clock::now();
    const double R = std::chrono::duration<double>(T1 - T0).count();
    CopyTimes.push_back(std::chrono::duration<double>(C1 - C0).count());
    RenderTimes.push_back(R);
    State.SetIterationTime(R);
  }
  auto Median = [](std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0.0 : V[V.size() / 2];
  };
  double RenderSum = 0, CopySum = 0;
  for (double T : RenderTimes) RenderSum += T;
  for (double T : CopyTimes) CopySum += T;
  State.counters["copy_ms"] = 1000 * Median(CopyTimes);
  State.counters["render_ms"] = 1000 * Median(RenderTimes);
  // Medians: one busy moment of the machine does not decide the figure.
  State.counters["ratio_to_copy"] = Median(RenderTimes) / Median(CopyTimes);
  State.counters["ratio_of_sums"] = RenderSum / CopySum;
}
BENCHMARK(BM_Rerender24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// The smooth preview paint of the 24-megapixel result in a 1000 x 700 view,
// the first one after a render (the fast paint reported beside it).
void BM_SmoothPaint24MP(benchmark::State& State) {
  TBenchDialogs* Dialogs = nullptr;
  auto W = NewWindow(Dialogs);
  W->UI()->imageLayer->setFixedSize(1000, 700);
  W->UI()->imageLayer->resize(1000, 700);
  W->AddPhoto(LargePhoto());
  W->AfterAdding();
  WaitRenderFinished(*W);
  QWidget* Box = W->UI()->imagePreview;
  QImage Target(Box->size(), QImage::Format_ARGB32_Premultiplied);
  double Fast = 0;
  for (auto _ : State) {
    State.PauseTiming();
    W->ActionChange(nullptr);
    WaitRenderFinished(*W);
    {
      QPainter P(&Target);
      auto F0 = std::chrono::steady_clock::now();
      W->imagePreviewPaint(P);  // fast: no interpolation
      Fast += std::chrono::duration<double>(std::chrono::steady_clock::now() - F0).count();
    }
    W->HighPreviewTimerTimer();  // the pause is over: smooth from now on
    QPainter P(&Target);
    State.ResumeTiming();
    W->imagePreviewPaint(P);
  }
  State.counters["view_w"] = Box->width();
  State.counters["view_h"] = Box->height();
  State.counters["fast_paint_ms"] = 1000 * Fast / State.iterations();
}
BENCHMARK(BM_SmoothPaint24MP)->Unit(benchmark::kMillisecond)->Iterations(5);

// One render of the 24-megapixel photo with effect styles on, from the change
// event to the end of the completion, all cores: only Shadow, only Bevel, and
// Bevel, Shadow, Glow and Reflection together. The fastest of several
// renders counts (the machine may be busy); the ratios against Shadow alone
// are printed at the end.
std::map<std::string, double>& FastestRender() {
  static std::map<std::string, double> M;
  return M;
}

long MinorFaults() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_minflt;
}

double SystemSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return static_cast<double>(U.ru_stime.tv_sec) + static_cast<double>(U.ru_stime.tv_usec) / 1e6;
}

void BM_EffectRender24MP(benchmark::State& State) {
  static const char* const Names[] = {"shadow", "bevel", "all four", "all four, old pool limits"};
  const int Which = static_cast<int>(State.range(0));
  // For the comparison: the pool keeps what it kept before it was sized for
  // the heaviest render (6 buffers, 1 GiB).
  const TPixelPoolLimits Standing =
      Which == 3 ? SetStandingPixelPoolLimits({6, std::size_t(1) << 30}) : PixelPoolLimits();
  TrimPixelPool();
  TBenchDialogs* Dialogs = nullptr;
  auto W = WindowWithEffects(Dialogs, [Which](TEffect E) {
    return Which == 0 ? E == TEffect::Shadow : Which == 1 ? E == TEffect::Bevel : E != TEffect::None;
  });
  W->AddPhoto(LargePhoto());
  W->AfterAdding();
  WaitRenderFinished(*W);
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  double Best = 1e300;
  std::size_t Peak = 0, PeakBuffers = 0;
  // Minor page faults of the whole process during each render: the first
  // change after the photo was selected, then the later ones.
  std::vector<long> Faults;
  std::vector<double> SystemMs;
  std::vector<std::size_t> Maps;
  for (auto _ : State) {
    ResetPixelBufferPeak();
    const std::size_t M0 = PixelBuffersMapped();
    const double S0 = SystemSeconds();
    const long F0 = MinorFaults();
    auto T0 = std::chrono::steady_clock::now();
    W->ActionChange(nullptr);
    WaitRenderFinished(*W);
    const double R = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    Faults.push_back(MinorFaults() - F0);
    SystemMs.push_back(1000 * (SystemSeconds() - S0));
    Maps.push_back(PixelBuffersMapped() - M0);
    Best = std::min(Best, R);
    Peak = std::max(Peak, PixelBuffersPeak());
    PeakBuffers = std::max(PeakBuffers, LargePixelBuffersPeak());
    State.SetIterationTime(R);
  }
  State.counters["best_ms"] = 1000 * Best;
  if (!Faults.empty()) {
    State.counters["minflt_first"] = static_cast<double>(Faults.front());
    std::vector<long> Later(Faults.begin() + 1, Faults.end());
    std::sort(Later.begin(), Later.end());
    State.counters["minflt_later"] = Later.empty() ? 0.0 : static_cast<double>(Later[Later.size() / 2]);
    // With huge pages a fault may stand for 2 MiB: the kernel's time and
    // the buffers mapped tell the rest.
    State.counters["sys_ms_first"] = SystemMs.front();
    std::vector<double> LaterMs(SystemMs.begin() + 1, SystemMs.end());
    std::sort(LaterMs.begin(), LaterMs.end());
    State.counters["sys_ms_later"] = LaterMs.empty() ? 0.0 : LaterMs[LaterMs.size() / 2];
    State.counters["maps_first"] = static_cast<double>(Maps.front());
    State.counters["maps_later"] = static_cast<double>(*std::max_element(Maps.begin() + 1, Maps.end()));
  }
  State.counters["peak_buffers"] = static_cast<double>(PeakBuffers);
  // All picture buffers held at once during a render (the window's source,
  // result and spare pictures included), in pictures of 6000 x 4000.
  State.counters["peak_pictures"] = static_cast<double>(Peak) / (4.0 * 6000 * 4000);
  State.counters["result_w"] = W->Preview().ResultBitmap().Width();
  State.counters["result_h"] = W->Preview().ResultBitmap().Height();
  auto& Slot = FastestRender()[Names[Which]];
  Slot = Slot > 0 ? std::min(Slot, Best) : Best;
  W.reset();
  SetStandingPixelPoolLimits(Standing);
  TrimPixelPool();
}
BENCHMARK(BM_EffectRender24MP)->ArgName("styles")->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(6);
// A style file of the most watermarks a file may hold: 256, text and image
// watermarks in turn, made once.
QString ManyWatermarksFile() {
  static const QString Name = [] {
    const QString N = Scratch().path() + "/many.vzst";
    TBenchDialogs* Dialogs = nullptr;
    auto W = NewWindow(Dialogs);
    for (int i = 0; i < 256; ++i)
      W->AddWatermarkItem(CreateActionItem(i % 2 ? "TvgImageWatermark" : "TvgTextWatermark").release());
    SaveStyleFile(*W, N);
    return N;
  }();
  return Name;
}

// Loading that file into a shown window, all at once (0, the reference) or
// a piece at a time (1): the whole load, and the longest time in it that
// the window's event loop had no turn (watched by a timer of 1 ms).
std::map<int, std::pair<double, double>>& LoadTimes() {
  static std::map<int, std::pair<double, double>> M;  // whole, longest (s)
  return M;
}
void BM_LoadStyleFile256Watermarks(benchmark::State& State) {
  const QString File = ManyWatermarksFile();
  const bool InPieces = State.range(0) == 1;
  double Longest = 0, Whole = 0;
  for (auto _ : State) {
    TBenchDialogs* Dialogs = nullptr;
    auto W = NewWindow(Dialogs);
    W->show();
    QCoreApplication::processEvents();
    QElapsedTimer Clock;
    qint64 Last = 0, Gap = 0;
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [&] {
      const qint64 Now = Clock.nsecsElapsed();
      Gap = std::max(Gap, Now - Last);
      Last = Now;
    });
    Watch.start(1);
    Clock.start();
    if (InPieces) {
      StartStyleFileLoad(W->StyleLists(), File, W.get());
      while (StyleFileLoading(W.get())) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } else {
      LoadStyleFile(*W, File);
    }
    // The panels laid out and painted.
    QCoreApplication::processEvents();
    const qint64 End = Clock.nsecsElapsed();
    Gap = std::max(Gap, End - Last);
    if (W->UI()->watermarksList->Count() != 256) State.SkipWithError("not every watermark was loaded");
    Whole += End / 1e9;
    Longest = std::max(Longest, Gap / 1e9);
    State.SetIterationTime(End / 1e9);
    Watch.stop();
    W.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Whole /= static_cast<double>(State.iterations());
  State.counters["whole_ms"] = 1000 * Whole;
  State.counters["longest_unanswered_ms"] = 1000 * Longest;
  LoadTimes()[InPieces ? 1 : 0] = {Whole, Longest};
}
BENCHMARK(BM_LoadStyleFile256Watermarks)->ArgName("in_pieces")->Arg(0)->Arg(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(3);
// A change in the shown window of a 24-megapixel photo, as the user meets
// it: from the change to the render in place and painted, first fast, then
// smooth (the paint the window makes once the photo has been still for a
// moment), with the picture's effects and watermarks: only Shadow, Bevel,
// Shadow, Glow and Reflection together, and a text tiled over the photo at
// opacity 1 (the default) and at 0.5. Reported: the fastest and the median
// change, and the minor page faults of the whole process per change (the
// first change after the photo was selected, then the median of the later
// ones: memory mapped afresh by a change costs its first touch).
std::map<std::string, double>& ShownChange() {
  static std::map<std::string, double> M;
  return M;
}
std::map<std::string, double>& ShownChangeFaults() {
  static std::map<std::string, double> M;
  return M;
}

void BM_ShownWindowChange24MP(benchmark::State& State) {
  static const char* const Names[] = {"shadow", "all four", "tiled text", "tiled text at 0.5"};
  const int Which = static_cast<int>(State.range(0));
  TrimPixelPool();
  TBenchDialogs* Dialogs = nullptr;
  auto W = WindowWithEffects(Dialogs, [Which](TEffect E) {
    return Which == 0 ? E == TEffect::Shadow : Which == 1 ? E != TEffect::None : false;
  });
  if (Which >= 2) {
    W->btnAddTextClick();
    TvgListBox* Marks = W->UI()->watermarksList;
    auto* Text = qobject_cast<TvgTextWatermark*>(Marks->Item(Marks->Count() - 1));
    if (!Text) {
      State.SkipWithError("no text watermark was added");
      return;
    }
    Text->Placement->SetmodeValue(1);
    if (Which == 3) Text->SetopacValue(0.5f);
  }
  W->show();
  W->AddPhoto(LargePhoto());
  W->AfterAdding();
  WaitRenderFinished(*W);
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QWidget* Box = W->UI()->imagePreview;
  std::vector<long> Faults;
  std::vector<double> Times;
  // For a profile of the later changes alone: PERFCTL names the control
  // FIFO of `perf record --control fifo:...`, which is enabled for changes
  // 20 to 38. FAULTLIST prints the faults of every change.
  FILE* Ctl = std::getenv("PERFCTL") ? std::fopen(std::getenv("PERFCTL"), "w") : nullptr;
  auto Perf = [Ctl](const char* Command) {
    if (!Ctl) return;
    std::fputs(Command, Ctl);
    std::fflush(Ctl);
  };
  const bool List = std::getenv("FAULTLIST") != nullptr;
  int It = 0;
  for (auto _ : State) {
    if (It == 20) Perf("enable\n");
    if (It == 39) Perf("disable\n");
    ++It;
    const long F0 = MinorFaults();
    const std::size_t M0 = PixelBuffersMapped();
    const auto T0 = std::chrono::steady_clock::now();
    W->ActionChange(nullptr);
    WaitRenderFinished(*W);
    QCoreApplication::processEvents();  // the layout after the render
    Box->repaint();                     // fast
    W->HighPreviewTimerTimer();
    Box->repaint();                     // smooth
    const double R = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    Faults.push_back(MinorFaults() - F0);
    if (List) std::fprintf(stderr, "[%ld faults, %zu maps] ", Faults.back(), PixelBuffersMapped() - M0);
    Times.push_back(R);
    State.SetIterationTime(R);
    // The spare picture is made in the background after a render, as in
    // the window between changes (waiting for the pool's threads to be
    // idle, not for them to end, as waitForDone would make them).
    while (QThreadPool::globalInstance()->activeThreadCount() > 0)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QCoreApplication::processEvents();
  }
  if (Ctl) {
    Perf("disable\n");
    std::fclose(Ctl);
  }
  if (List) std::fprintf(stderr, "\n");
  auto Median = [](std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0.0 : V[V.size() / 2];
  };
  const double Best = Times.empty() ? 0 : *std::min_element(Times.begin(), Times.end());
  State.counters["best_ms"] = 1000 * Best;
  State.counters["median_ms"] = 1000 * Median(Times);
  if (!Faults.empty()) {
    State.counters["minflt_first"] = static_cast<double>(Faults.front());
    std::vector<double> Later(Faults.begin() + 1, Faults.end());
    State.counters["minflt_later"] = Median(Later);
    ShownChangeFaults()[Names[Which]] = Median(Later);
    State.counters["minflt_later_max"] = Later.empty() ? 0.0 : *std::max_element(Later.begin(), Later.end());
  }
  State.counters["view_w"] = Box->width();
  State.counters["view_h"] = Box->height();
  auto& Slot = ShownChange()[Names[Which]];
  Slot = Slot > 0 ? std::min(Slot, Best) : Best;
  W.reset();
  TrimPixelPool();
}
BENCHMARK(BM_ShownWindowChange24MP)->ArgName("styles")->DenseRange(0, 3)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(40);
}  // namespace

void PrintLoadRatios() {
  auto& M = LoadTimes();
  if (!M.count(0) || !M.count(1)) return;
  std::printf("\nLoading a style file of 256 watermarks (ms; ratio to the load all at once):\n");
  std::printf("  %-24s %8s %8s %10s %8s\n", "", "whole", "ratio", "unanswered", "ratio");
  for (int K : {0, 1})
    std::printf("  %-24s %8.0f %8.2f %10.0f %8.3f\n", K ? "a piece at a time" : "all at once", M[K].first * 1000,
                M[K].first / M[0].first, M[K].second * 1000, M[K].second / M[0].second);
}

void PrintShownChanges() {
  auto& M = ShownChange();
  if (!M.count("shadow")) return;
  const double Shadow = M["shadow"];
  auto& F = ShownChangeFaults();
  std::printf("\nChanges in the shown window, 24 MP, render and paints: fastest (ms; ratio to Shadow alone), minor "
              "page faults of a later change at the median (goal < 20):\n");
  for (const char* N : {"shadow", "all four", "tiled text", "tiled text at 0.5"})
    if (M.count(N))
      std::printf("  %-18s %8.1f  %5.2f%s  faults %4.0f\n", N, M[N] * 1000, M[N] / Shadow,
                  std::string(N) == "tiled text" ? "  (goal <= 60 ms)" : "                 ", F[N]);
}

void PrintEffectRatios() {
  auto& M = FastestRender();
  if (!M.count("shadow")) return;
  const double Shadow = M["shadow"];
  std::printf("\nEffect renders of a 24 MP photo, fastest of their iterations (ms; ratio to Shadow alone):\n");
  for (const char* N : {"shadow", "bevel", "all four"})
    if (M.count(N))
      std::printf("  %-10s %8.1f  %5.2f%s\n", N, M[N] * 1000, M[N] / Shadow,
                  std::string(N) == "bevel" ? "  (goal <= 1.5)" : std::string(N) == "all four" ? "  (goal <= 3.0)" : "");
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  InstallPlatformServices();
  RegisterItemClasses();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintEffectRatios();
  PrintLoadRatios();
  PrintShownChanges();
  benchmark::Shutdown();
  return 0;
}
