// The image watermark in Tile mode over a 24-megapixel photo: a 400 x 200
// picture with transparent parts at its default scale, gaps and opacity,
// against the Shadow style at its defaults on the same photo, both measured
// in this run through the snapshots a render applies. Reported: the fastest
// iteration of each and their ratio (goal: the watermark takes at most half
// the shadow's time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench_report.h"
#include "effectstyles.h"
#include "imagewatermark.h"
#include "placement.h"
#include "platform_services.h"
#include "bench_photo.h"
#include "vg_bitmap.h"
#include "vg_checkbox.h"
#include "vg_streams.h"
#include "vg_typedstream.h"

namespace {

// A 400 x 200 badge: a translucent rounded plate with an opaque disc, the
// corners clear.
std::unique_ptr<TvgBitmap> Badge() {
  auto B = std::make_unique<TvgBitmap>(400, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) {
      const int DX = x - 100, DY = y - 100;
      std::uint32_t A = 0;
      if (DX * DX + DY * DY < 80 * 80) A = 255;
      else if (x > 20 && x < 380 && y > 20 && y < 180) A = 96;
      const std::uint32_t C = 255 * A / 255;
      B->ScanLine(y)[x] = (A << 24) | (C << 16) | (C << 8) | C;
    }
  return B;
}

// The items live while the application does.
struct TItems {
  TvgImageWatermark Mark;
  TvgShadowItem Shadow;
};
TItems* Items = nullptr;

std::unique_ptr<TvgActionSnapshot> ImageWatermarkSnapshot() {
  TvgImageWatermark& Item = Items->Mark;
  // The picture as a style file hands it over; everything else at its default.
  TMemoryStream Encoded;
  Badge()->SaveToStream(Encoded);
  TMemoryStream Record;
  TWriter W(Record);
  W.WriteWideString(std::u16string(Encoded.Data().begin(), Encoded.Data().end()));
  W.WriteInteger(1);  // Tile
  for (int i = 0; i < 4; ++i) W.WriteFloat(10);
  W.WriteInteger(0);
  W.WriteFloat(0.9f);
  W.WriteFloat(1);
  W.WriteFloat(1);
  Record.SetPosition(0);
  TReader R(Record);
  Item.LoadFromReader(R);
  return Item.TakeSnapshot();
}

std::unique_ptr<TvgActionSnapshot> ShadowSnapshot() {
  TvgShadowItem& Item = Items->Shadow;
  Item.EyeCheckBox()->SetIsChecked(true);
  return Item.TakeSnapshot();
}

void Run(benchmark::State& State, TvgActionSnapshot& Snapshot) {
  TvgBitmap Work(1, 1);
  double Best = 1e300;
  for (auto _ : State) {
    State.PauseTiming();
    Work.Assign(Photo());
    State.ResumeTiming();
    const auto Start = std::chrono::steady_clock::now();
    TvgRect R = MakeRect(0, 0, PhotoWidth, PhotoHeight);
    Snapshot.Apply(nullptr, Work, R);
    benchmark::ClobberMemory();
    Best = std::min(Best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
  }
  State.counters["best_ms"] = Best;
}

void ShadowStyle(benchmark::State& State) { Run(State, *ShadowSnapshot()); }

void ImageWatermarkTile(benchmark::State& State) { Run(State, *ImageWatermarkSnapshot()); }

BENCHMARK(ShadowStyle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ImageWatermarkTile)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintRatios(const TFastestReporter& R) {
  const double Shadow = R.Fastest("ShadowStyle/real_time"), Mark = R.Fastest("ImageWatermarkTile/real_time");
  if (Shadow <= 0 || Mark < 0) return;
  std::printf("\nFastest iterations: Shadow style %.1f ms, image watermark (Tile) %.1f ms\n", Shadow, Mark);
  std::printf("Ratio image watermark / Shadow style: %.3f  (goal <= 0.5)\n", Mark / Shadow);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication App(argc, argv);
  InstallPlatformServices();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto Made = std::make_unique<TItems>();
  Items = Made.get();
  TFastestReporter Reporter(PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  Items = nullptr;
  return 0;
}
