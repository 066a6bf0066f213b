// Text watermarks on a 24-megapixel photo: one tiled over the whole picture
// (default text and font) and one placed once, turned by 30 degrees, each
// against the Shadow style (default settings) on the same photo in this same
// run. Goals: the tiled text at most 1.0x the Shadow style's time, the turned
// one at most 0.1x.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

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

void TextTurned(benchmark::State& State) {
  TvgTextWatermark Item;
  Item.Placement->SetangleValue(30);
  Run(State, Item);
}

BENCHMARK(ShadowStyle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(TextTiled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(TextTurned)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Console output plus the ratios against the Shadow style, from the fastest
// iteration of each row.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const auto& R : Runs)
      if (R.run_type == Run::RT_Iteration && !R.error_occurred) {
        const auto Counter = R.counters.find("best_ms");
        if (Counter == R.counters.end()) continue;
        const std::string Name = R.benchmark_name().substr(0, R.benchmark_name().find('/'));
        const auto It = Times.find(Name);
        if (It == Times.end() || Counter->second.value < It->second) Times[Name] = Counter->second.value;
      }
    ConsoleReporter::ReportRuns(Runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nFastest iterations (ms):\n");
    for (const auto& [Name, T] : Times) std::printf("  %-20s %8.1f\n", Name.c_str(), T);
    std::printf("\nRatios (same run, fastest iterations):\n");
    Ratio("TextTiled", "tiled text / Shadow style", "goal <= 1.0");
    Ratio("TextTurned", "turned text / Shadow style", "goal <= 0.1");
  }

 private:
  void Ratio(const std::string& A, const std::string& Label, const std::string& Goal) {
    const auto a = Times.find(A), b = Times.find("ShadowStyle");
    if (a == Times.end() || b == Times.end() || b->second <= 0) return;
    std::printf("  %-28s %6.3f  %s\n", Label.c_str(), a->second / b->second, Goal.c_str());
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  // The items are widgets; no window is shown.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int QtArgc = 1;
  QApplication App(QtArgc, argv);
  InstallPlatformServices();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
