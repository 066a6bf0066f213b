// Text watermarks on a 24-megapixel photo: one tiled over the whole picture
// (default text and font) at opacity 1 and at opacity 0.5, each stamped and
// drawn block by block, and one placed once, turned by 30 degrees, each
// against the Shadow style (default settings) on the same photo in this same
// run. Goals: the tiled text at opacity 1 at most 1.5x the Shadow style's
// time, the turned one at most 0.1x; the translucent tiled text at most 2.0x
// the Shadow style.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench_report.h"
#include "effectstyles.h"
#include "placement.h"
#include "platform_services.h"
#include "textwatermark.h"
#include "bench_photo.h"
#include "vg_bitmap.h"

namespace {

// Applies the item to a fresh copy of the photo per iteration; the copy is
// not timed.
void Run(benchmark::State& State, const TvgActionItem& Item) {
  TvgBitmap Work(1, 1);
  double Best = 1e300;
  for (auto _ : State) {
    State.PauseTiming();
    Work.Assign(Photo());
    std::unique_ptr<TvgActionSnapshot> Snap = Item.TakeSnapshot();
    TvgRect R = MakeRect(0, 0, PhotoWidth, PhotoHeight);
    State.ResumeTiming();
    const auto Start = std::chrono::steady_clock::now();
    Snap->Apply(nullptr, Work, R);
    benchmark::ClobberMemory();
    Best = std::min(Best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
    State.PauseTiming();
    QCoreApplication::processEvents();  // the offset limits handed back
    State.ResumeTiming();
  }
  State.counters["best_ms"] = Best;
}

void ShadowStyle(benchmark::State& State) {
  TvgShadowItem Item;
  Run(State, Item);
}

void TextTiled(benchmark::State& State) {
  TvgTextWatermark Item;
  Item.Placement->SetmodeValue(1);
  Run(State, Item);
}

void TextTiledHalf(benchmark::State& State) {
  TvgTextWatermark Item;
  Item.Placement->SetmodeValue(1);
  Item.SetopacValue(0.5f);
  Run(State, Item);
}

// The same drawn block by block, as before the blocks were stamped.
void TextTiledDrawn(benchmark::State& State) {
  TvgTextWatermark Item;
  Item.Placement->SetmodeValue(1);
  SetTextBlockStamping(false);
  Run(State, Item);
  SetTextBlockStamping(true);
}

void TextTiledHalfDrawn(benchmark::State& State) {
  TvgTextWatermark Item;
  Item.Placement->SetmodeValue(1);
  Item.SetopacValue(0.5f);
  SetTextBlockStamping(false);
  Run(State, Item);
  SetTextBlockStamping(true);
}

void TextTurned(benchmark::State& State) {
  TvgTextWatermark Item;
  Item.Placement->SetangleValue(30);
  Run(State, Item);
}

BENCHMARK(ShadowStyle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(TextTiled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(TextTiledHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(TextTiledDrawn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(TextTiledHalfDrawn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(TextTurned)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Console output plus the ratios against the Shadow style, from the fastest
// iteration of each row.
void PrintRatios(const TFastestReporter& R) {
  std::printf("\nFastest iterations (ms):\n");
  for (const auto& [Name, T] : R.Times()) std::printf("  %-20s %8.1f\n", Name.c_str(), T);
  std::printf("\nRatios (same run, fastest iterations):\n");
  R.Ratio("TextTiled", "ShadowStyle", "tiled text / Shadow style", "goal <= 1.5", 28);
  R.Ratio("TextTurned", "ShadowStyle", "turned text / Shadow style", "goal <= 0.1", 28);
  R.Ratio("TextTiledHalf", "ShadowStyle", "tiled text at opacity 0.5 / Shadow", "goal <= 2.0", 28);
  R.Ratio("TextTiledHalf", "TextTiled", "tiled text at opacity 0.5 / at 1", "", 28);
  R.Ratio("TextTiled", "TextTiledDrawn", "opacity 1 stamped / drawn block by block", "", 28);
  R.Ratio("TextTiledHalf", "TextTiledHalfDrawn", "opacity 0.5 stamped / drawn block by block", "", 28);
}

}  // namespace

int main(int argc, char** argv) {
  // The items are widgets; no window is shown.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int QtArgc = 1;
  QApplication App(QtArgc, argv);
  InstallPlatformServices();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TFastestReporter Reporter(PrintRatios, true);
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
