// The Resize style's drawing of a 24-megapixel photo: a smooth DrawBitmap of
// the whole picture into the target rectangle, to 1600 x 1067 and to
// 256 x 256 with "Auto Fit" (384 x 256 placed at x = -64). Each is compared
// with QImage::scaled(..., Qt::SmoothTransformation) of the same picture to
// the same drawn size, in this same run.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench_report.h"
#include "platform_services.h"
#include "vg_bitmap.h"
#include "vg_bitmap_image.h"
#include "vg_canvas.h"

namespace {

constexpr int PhotoWidth = 6000, PhotoHeight = 4000;  // 24 MP

// Photo-like: gradients, fine detail and noise, opaque.
const TvgBitmap& Photo() {
  static std::unique_ptr<TvgBitmap> P;
  if (!P) {
    P = std::make_unique<TvgBitmap>(PhotoWidth, PhotoHeight);
    std::uint32_t Seed = 12345;
    for (int y = 0; y < PhotoHeight; ++y) {
      std::uint32_t* Row = P->ScanLine(y);
      for (int x = 0; x < PhotoWidth; ++x) {
        Seed = Seed * 1664525u + 1013904223u;
        const std::uint32_t N = (Seed >> 24) & 0x1F;
        const std::uint32_t R = (x * 255 / PhotoWidth + N) & 0xFF, G = (y * 255 / PhotoHeight + N) & 0xFF;
        const std::uint32_t B = ((x ^ y) & 8) ? 200 : 40;
        Row[x] = R | (G << 8) | (B << 16) | 0xFF000000u;
      }
    }
  }
  return *P;
}

QImage PhotoImage() {
  return BitmapImage(Photo());
}

struct TTarget {
  int W, H;           // output bitmap
  TvgRect Dst;        // where the photo is drawn
  int DrawnW, DrawnH; // the photo's drawn size
};
const TTarget Targets[] = {
    {1600, 1067, {0, 0, 1600, 1067}, 1600, 1067},
    {256, 256, {-64, 0, 320, 256}, 384, 256},
};

template <class TBody>
void Timed(benchmark::State& State, const TBody& Body) {
  double Best = 1e300;
  for (auto _ : State) {
    const auto Start = std::chrono::steady_clock::now();
    Body();
    benchmark::ClobberMemory();
    Best = std::min(Best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
  }
  State.counters["best_ms"] = Best;
}

void CanvasDraw(benchmark::State& State) {
  const TTarget& T = Targets[State.range(0)];
  const TvgBitmap& Source = Photo();
  TvgBitmap Out(T.W, T.H);
  Timed(State, [&] {
    Out.Canvas().DrawBitmap(Source, MakeRect(0, 0, PhotoWidth, PhotoHeight), T.Dst, 1, false);
  });
}

void QtScaled(benchmark::State& State) {
  const TTarget& T = Targets[State.range(0)];
  const QImage Source = PhotoImage();
  Timed(State, [&] {
    QImage Out = Source.scaled(T.DrawnW, T.DrawnH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(Out.constBits());
  });
}

BENCHMARK(CanvasDraw)->ArgName("target")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(QtScaled)->ArgName("target")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintRatios(const TFastestReporter& R) {
  std::printf("\nRatios (same run, fastest iterations):\n");
  const char* Names[] = {"1600 x 1067", "256 x 256 Auto Fit"};
  for (int i = 0; i < 2; ++i) {
    const std::string Arg = "/target:" + std::to_string(i) + "/real_time";
    const double A = R.Fastest("CanvasDraw" + Arg), B = R.Fastest("QtScaled" + Arg);
    if (A < 0 || B <= 0) continue;
    std::printf("  smooth DrawBitmap %-20s %8.2f ms / QImage::scaled %8.2f ms = %6.3f  goal <= 1.0\n", Names[i], A, B,
                A / B);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication App(argc, argv);
  InstallPlatformServices();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TFastestReporter Reporter(PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
