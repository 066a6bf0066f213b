// The image watermark in Tile mode over a 24-megapixel photo, measured in
// this run through the snapshots a render applies:
//  - a 400 x 200 picture with transparent parts at its default scale, gaps
//    and opacity, against the Shadow style at its defaults (goal: at most
//    half the shadow's time);
//  - tiled pictures of every size (1 x 1 with no gap, small ones with gaps of
//    odd fractions, scaled ones), each against the same picture drawn once
//    stretched over the whole photo (goal: at most 2x), and the small ones
//    also drawn tile by tile as before their tiles were copied.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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
#include "vg_canvas.h"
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

void Run(benchmark::State& State, const std::function<void(TvgBitmap&)>& Apply) {
  TvgBitmap Work(1, 1);
  double Best = 1e300;
  for (auto _ : State) {
    State.PauseTiming();
    Work.Assign(Photo());
    State.ResumeTiming();
    const auto Start = std::chrono::steady_clock::now();
    Apply(Work);
    benchmark::ClobberMemory();
    Best = std::min(Best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
  }
  State.counters["best_ms"] = Best;
}

void Run(benchmark::State& State, TvgActionSnapshot& Snapshot) {
  Run(State, [&](TvgBitmap& Work) {
    TvgRect R = MakeRect(0, 0, PhotoWidth, PhotoHeight);
    Snapshot.Apply(nullptr, Work, R);
  });
}

void ShadowStyle(benchmark::State& State) { Run(State, *ShadowSnapshot()); }

void ImageWatermarkTile(benchmark::State& State) { Run(State, *ImageWatermarkSnapshot()); }

BENCHMARK(ShadowStyle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ImageWatermarkTile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A W x H picture with colours and a varying alpha (premultiplied).
std::shared_ptr<TvgBitmap> SmallPicture(int W, int H) {
  auto B = std::make_shared<TvgBitmap>(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::uint32_t A = 96 + static_cast<std::uint32_t>((x * 37 + y * 11) % 160);
      const std::uint32_t R = (x * 255 / std::max(1, W - 1)) * A / 255, G = (y * 255 / std::max(1, H - 1)) * A / 255;
      B->ScanLine(y)[x] = (A << 24) | (((R + G) / 2) << 16) | (G << 8) | R;
    }
  return B;
}

struct TTiled {
  const char* Name;
  int W, H;
  float Scale, HSpace, VSpace;
};
const TTiled TiledCases[] = {
    {"1x1_nogap", 1, 1, 1, 0, 0},
    {"24x16_oddgaps", 24, 16, 1, 0.3f, 0.45f},
    {"40x30_scaled", 40, 30, 0.5f, 2, 2},
    {"40x30_scaled_oddgaps", 40, 30, 0.5f, 0.3f, 0.45f},
};

// The picture tiled as the case says, loaded as a style file would load it.
std::unique_ptr<TvgActionSnapshot> TiledSnapshot(const TTiled& C, TvgImageWatermark& Item) {
  TMemoryStream Encoded;
  SmallPicture(C.W, C.H)->SaveToStream(Encoded);
  TMemoryStream Record;
  TWriter W(Record);
  W.WriteWideString(std::u16string(Encoded.Data().begin(), Encoded.Data().end()));
  W.WriteInteger(1);  // Tile
  W.WriteFloat(10);
  W.WriteFloat(10);
  W.WriteFloat(C.HSpace);
  W.WriteFloat(C.VSpace);
  W.WriteInteger(0);
  W.WriteFloat(0.9f);
  W.WriteFloat(C.Scale);
  W.WriteFloat(1);
  Record.SetPosition(0);
  TReader R(Record);
  Item.LoadFromReader(R);
  return Item.TakeSnapshot();
}

// The same picture drawn once, stretched over the whole photo, as a tile is
// drawn.
void DrawOnce(const TvgBitmap& Picture, TvgBitmap& Bitmap) {
  Bitmap.Canvas().DrawBitmap(Picture, MakeRect(0, 0, float(Picture.Width()), float(Picture.Height())),
                             MakeRect(0, 0, float(Bitmap.Width()), float(Bitmap.Height())), 1, false);
}

void RegisterTiledCases() {
  for (const TTiled& C : TiledCases) {
    benchmark::RegisterBenchmark((std::string("Tiled_") + C.Name).c_str(), [&C](benchmark::State& State) {
      TvgImageWatermark Item;
      Run(State, *TiledSnapshot(C, Item));
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    benchmark::RegisterBenchmark((std::string("Once_") + C.Name).c_str(), [&C](benchmark::State& State) {
      const std::shared_ptr<TvgBitmap> Picture = SmallPicture(C.W, C.H);
      Run(State, [&](TvgBitmap& Work) { DrawOnce(*Picture, Work); });
    })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    // Tile by tile: a 1 x 1 picture takes 24 million draws (many seconds).
    if (C.W * C.H > 1)
      benchmark::RegisterBenchmark((std::string("TileByTile_") + C.Name).c_str(), [&C](benchmark::State& State) {
        TvgImageWatermark Item;
        SetImageTileCopies(false);
        Run(State, *TiledSnapshot(C, Item));
        SetImageTileCopies(true);
      })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
  }
}

void PrintRatios(const TFastestReporter& R) {
  std::printf("\nFastest iterations (ms):\n");
  for (const auto& [Name, T] : R.Times()) std::printf("  %-40s %8.1f\n", Name.c_str(), T);
  std::printf("\nRatios (same run, fastest iterations):\n");
  R.Ratio("ImageWatermarkTile/real_time", "ShadowStyle/real_time", "400 x 200 tiled / Shadow style", "goal <= 0.5",
          44);
  for (const TTiled& C : TiledCases) {
    const std::string Tiled = std::string("Tiled_") + C.Name + "/iterations:5/real_time";
    R.Ratio(Tiled, std::string("Once_") + C.Name + "/iterations:5/real_time",
            std::string(C.Name) + " tiled / drawn once over the photo", "goal <= 2.0", 44);
    R.Ratio(Tiled, std::string("TileByTile_") + C.Name + "/iterations:2/real_time",
            std::string(C.Name) + " copied / drawn tile by tile", "", 44);
  }
  const double OnePixel = R.Fastest("Tiled_1x1_nogap/iterations:5/real_time");
  if (OnePixel >= 0) std::printf("  1 x 1 tiled with no gap: %.1f ms  (goal <= 1000 ms)\n", OnePixel);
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
  RegisterTiledCases();
  TFastestReporter Reporter(PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  Items = nullptr;
  return 0;
}
