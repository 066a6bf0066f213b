// The Bevel style alone, and Bevel, Shadow, Glow and Reflection together,
// against the Shadow style alone (default settings) on a 24-megapixel photo,
// in this same run: the steps of a render that differ between them. Goal:
// Bevel at most 1.5x Shadow.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "effectstyles.h"
#include "platform_services.h"
#include "bench_photo.h"
#include "bench_report.h"
#include "vg_bitmap.h"
#include "vg_pixelpool.h"

namespace {

// The working set is counted in pictures of the photo's size: the buffers
// that an application holds beside the photo it works on, at most, in the
// pixel pool's accounts (real buffer sizes, headroom included).
constexpr double PictureBytes = 4.0 * PhotoWidth * PhotoHeight;

using TSnapshots = std::vector<std::unique_ptr<TvgActionSnapshot>>;

// Applies the snapshots that Take makes, in order, to a fresh copy of the
// photo per iteration; the copy and the snapshots are not timed.
template <class TTake>
void TimeStyles(benchmark::State& State, TTake Take) {
  TvgBitmap Work(1, 1);
  double Best = 1e300;
  std::size_t Extra = 0;
  for (auto _ : State) {
    State.PauseTiming();
    Work.Assign(Photo());
    TSnapshots Snaps = Take();
    TvgRect R = MakeRect(0, 0, PhotoWidth, PhotoHeight);
    const std::size_t Before = PixelBuffersInUse();
    ResetPixelBufferPeak();
    State.ResumeTiming();
    const auto Start = std::chrono::steady_clock::now();
    for (auto& S : Snaps) S->Apply(nullptr, Work, R);
    benchmark::ClobberMemory();
    Best = std::min(Best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
    Extra = std::max(Extra, PixelBuffersPeak() - Before);
  }
  State.counters["best_ms"] = Best;
  State.counters["extra_pictures"] = static_cast<double>(Extra) / PictureBytes;
}

template <class TItem>
void Style(benchmark::State& State) {
  TItem Item;
  TimeStyles(State, [&] {
    TSnapshots Snaps;
    Snaps.push_back(Item.TakeSnapshot());
    return Snaps;
  });
}

// Bevel, Shadow, Glow and Reflection in the style list's order, each on what
// the one before left.
void AllFour(benchmark::State& State) {
  TvgBevelItem Bevel;
  TvgShadowItem Shadow;
  TvgGlowItem Glow;
  TvgReflectionItem Reflection;
  TimeStyles(State, [&] {
    TSnapshots Snaps;
    for (TvgActionItem* Item : std::initializer_list<TvgActionItem*>{&Bevel, &Shadow, &Glow, &Reflection})
      Snaps.push_back(Item->TakeSnapshot());
    return Snaps;
  });
}

BENCHMARK(Style<TvgShadowItem>)->Name("ShadowStyle")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Style<TvgBevelItem>)->Name("BevelStyle")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(AllFour)->Name("AllFourStyles")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void PrintRatios(const TFastestReporter& R) {
  const double B = R.Fastest("BevelStyle/iterations:5/real_time"), S = R.Fastest("ShadowStyle/iterations:5/real_time");
  if (B < 0 || S <= 0) return;
  std::printf("\nBevel style %.1f ms / Shadow style %.1f ms = %.3f  goal <= 1.5 (fastest iterations, same run)\n", B, S,
              B / S);
  const double A = R.Fastest("AllFourStyles/iterations:5/real_time");
  if (A >= 0) std::printf("All four styles %.1f ms / Shadow style %.1f ms = %.3f\n", A, S, A / S);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  InstallPlatformServices();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TFastestReporter Reporter(PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
