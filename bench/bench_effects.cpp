// The stack blur and the shadow and glow effects on a 24-megapixel layer.
// Reports megapixels per second and, at the end, the ratios that matter: the
// largest radius against radius 8 (the blur's cost must not grow with the
// radius) and each effect against the blur it runs (the effect's other passes
// must stay cheap next to it), each pair measured in this same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench_report.h"
#include "vg_bitmap.h"
#include "vg_effects.h"
#include "vg_stackblur.h"

namespace {

constexpr int LayerWidth = 6000, LayerHeight = 4000;  // 24 MP
constexpr double LayerMegapixels = LayerWidth * static_cast<double>(LayerHeight) / 1e6;

// A photo-like layer: an opaque picture with a gradient and noise, inside a
// transparent margin of Margin pixels (the effect's offset).
const TvgBitmap& PhotoLayer(int Margin) {
  static std::map<int, std::unique_ptr<TvgBitmap>> Cache;
  auto& Slot = Cache[Margin];
  if (!Slot) {
    Slot = std::make_unique<TvgBitmap>(LayerWidth, LayerHeight);
    std::uint32_t Seed = 12345;
    for (int y = Margin; y < LayerHeight - Margin; ++y) {
      std::uint32_t* Row = Slot->ScanLine(y);
      for (int x = Margin; x < LayerWidth - Margin; ++x) {
        Seed = Seed * 1664525u + 1013904223u;
        const std::uint32_t N = (Seed >> 24) & 0x1F;
        const std::uint32_t R = (x * 255 / LayerWidth + N) & 0xFF, G = (y * 255 / LayerHeight + N) & 0xFF;
        Row[x] = R | (G << 8) | (((R + G) / 2) << 16) | 0xFF000000u;
      }
    }
  }
  return *Slot;
}

void Blur(benchmark::State& State) {
  const int Radius = static_cast<int>(State.range(0));
  const int Threads = static_cast<int>(State.range(1));
  TvgBitmap Layer(1, 1);
  Layer.Assign(PhotoLayer(6));
  double Best = 1e300;
  for (auto _ : State) {
    const auto Start = std::chrono::steady_clock::now();
    StackBlurPixels(Layer.Bits(), Layer.Width(), Layer.Height(), Radius, {Threads, true});
    benchmark::ClobberMemory();
    Best = std::min(Best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
  }
  State.counters["MP/s"] = benchmark::Counter(LayerMegapixels * State.iterations(), benchmark::Counter::kIsRate);
  State.counters["best_ms"] = Best;
}

// Runs the effect on a fresh copy of Source per iteration (the copy is not
// timed) and keeps the fastest iteration as "best_ms".
void TimeEffect(benchmark::State& State, TvgEffect& E, const TvgBitmap& Source) {
  TvgBitmap Layer(1, 1);
  double Best = 1e300;
  for (auto _ : State) {
    State.PauseTiming();
    Layer.Assign(Source);
    State.ResumeTiming();
    const auto Start = std::chrono::steady_clock::now();
    E.ProcessEffect(nullptr, Layer, 1);
    benchmark::ClobberMemory();
    Best = std::min(Best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
  }
  State.counters["best_ms"] = Best;
}

// range(0): the automatic thread count is capped at this (0: no cap).
template <class TEffect>
void Effect(benchmark::State& State) {
  SetStackBlurThreadLimit(static_cast<int>(State.range(0)));
  TEffect E;
  const int Margin = static_cast<int>(E.GetOffset().X);
  const TvgBitmap& Source = PhotoLayer(Margin);
  TimeEffect(State, E, Source);
  SetStackBlurThreadLimit(0);
  State.counters["MP/s"] = benchmark::Counter(LayerMegapixels * State.iterations(), benchmark::Counter::kIsRate);
}

// Each effect runs once on one thread and once with the automatic thread
// count, and is compared with the blur it contains at the same thread count.
void BlurArgs(benchmark::internal::Benchmark* B) {
  const int Auto = StackBlurAutoThreads(static_cast<std::int64_t>(LayerWidth) * LayerHeight);
  for (int Threads : {1, Auto})
    for (int Radius : {1, 8, 9, 35, 135}) B->Args({Radius, Threads});
  B->ArgNames({"radius", "threads"});
}

BENCHMARK(Blur)->Apply(BlurArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Effect<TvgShadowEffect>)->Name("ShadowDefault")->ArgName("threadlimit")->Arg(1)->Arg(0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Effect<TvgGlowEffect>)->Name("GlowDefault")->ArgName("threadlimit")->Arg(1)->Arg(0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// Bevel against Shadow, both with their defaults, on the same 6020 x 4020
// layer: a 24-megapixel opaque photo with a transparent margin of 10.
const TvgBitmap& MarginLayer() {
  static std::unique_ptr<TvgBitmap> L;
  if (!L) {
    constexpr int Margin = 10;
    const TvgBitmap& Photo = PhotoLayer(0);
    L = std::make_unique<TvgBitmap>(LayerWidth + 2 * Margin, LayerHeight + 2 * Margin);
    for (int y = 0; y < LayerHeight; ++y)
      std::copy_n(Photo.ScanLine(y), LayerWidth, L->ScanLine(y + Margin) + Margin);
  }
  return *L;
}

template <class TEffect>
void OnMarginLayer(benchmark::State& State) {
  TEffect E;
  const TvgBitmap& Source = MarginLayer();
  TimeEffect(State, E, Source);
}
BENCHMARK(OnMarginLayer<TvgShadowEffect>)->Name("Shadow6020x4020")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OnMarginLayer<TvgBevelEffect>)->Name("Bevel6020x4020")->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output plus the ratios between rows of this run.
void PrintRatios(const TFastestReporter& R) {
  const int Auto = StackBlurAutoThreads(static_cast<std::int64_t>(LayerWidth) * LayerHeight);
  auto Blur = [](int Radius, int Threads) {
    return "Blur/radius:" + std::to_string(Radius) + "/threads:" + std::to_string(Threads) + "/real_time";
  };
  std::printf("\nFastest iterations (ms, MP/s):\n");
  for (const auto& [Name, T] : R.Times()) std::printf("  %-48s %8.1f %8.0f\n", Name.c_str(), T, LayerMegapixels / T * 1e3);
  std::printf("\nRatios (same run, fastest iterations):\n");
  for (int Threads : {1, Auto}) {
    R.Ratio(Blur(135, Threads), Blur(8, Threads), "blur radius 135 / radius 8, threads " + std::to_string(Threads),
            "goal <= 1.25");
    R.Ratio(Blur(35, Threads), Blur(8, Threads), "blur radius 35 / radius 8, threads " + std::to_string(Threads), "");
  }
  for (int Threads : {1, Auto}) {
    const std::string Limit = "/threadlimit:" + std::to_string(Threads == 1 ? 1 : 0) + "/real_time";
    const std::string Suffix = ", threads " + std::to_string(Threads);
    R.Ratio("ShadowDefault" + Limit, Blur(8, Threads), "shadow (radius 8) / blur radius 8" + Suffix, "goal <= 1.6");
    R.Ratio("GlowDefault" + Limit, Blur(9, Threads), "glow (radius 9) / blur radius 9" + Suffix, "goal <= 1.6");
  }
  R.Ratio("Bevel6020x4020/real_time", "Shadow6020x4020/real_time", "bevel / shadow, 6020 x 4020, defaults",
          "goal <= 1.5");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TFastestReporter Reporter(PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
