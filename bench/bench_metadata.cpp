// Reading the metadata of every JPEG of the camera corpus (files in the page
// cache), as the photo list does for each photo it adds: one metadata object
// per photo, kept while the photo is listed, with its maker note decoded and
// its IPTC datasets parsed. Reports microseconds per file
// and, as the reference measured in the same run, the ratio to a plain read
// of the same files' bytes. A second row frees each object right after its
// read, which makes the allocator hand its memory back to the system file
// by file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exiftags.h"
#include "iptctags.h"

namespace {

std::string CorpusDir() {
  if (const char* Env = std::getenv("LUMIREX_CORPUS_DIR")) return Env;
  return LUMIREX_CORPUS_DIR;
}

const std::vector<std::string>& CorpusJpegs() {
  static const std::vector<std::string> Files = [] {
    std::vector<std::string> List;
    std::error_code Ec;
    for (const auto& E : std::filesystem::directory_iterator(CorpusDir(), Ec)) {
      std::string Ext = E.path().extension().string();
      for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
      if (Ext == ".jpg" || Ext == ".jpeg") List.push_back(E.path().string());
    }
    std::sort(List.begin(), List.end());
    return List;
  }();
  return Files;
}

void PerFile(benchmark::State& State) {
  State.counters["per_file"] = benchmark::Counter(
      static_cast<double>(CorpusJpegs().size()) * static_cast<double>(State.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ReadMetadata(benchmark::State& State) {
  const auto& Files = CorpusJpegs();
  if (Files.empty()) {
    State.SkipWithError("no corpus JPEGs (set LUMIREX_CORPUS_DIR)");
    return;
  }
  const bool Keep = State.range(0) != 0;
  std::size_t Rows = 0;
  std::vector<std::unique_ptr<TimgData>> Kept;
  for (auto _ : State) {
    for (const auto& F : Files) {
      auto Data = std::make_unique<TimgData>(255);
      Data->ReadMetadataFile(F);
      if (Data->FExifInfo) Rows += static_cast<std::size_t>(Data->FExifInfo->TagCount());
      if (Data->HasIptc() && Data->FIptcInfo) {
        Data->FIptcInfo->ParseImageSegment();
        Rows += static_cast<std::size_t>(Data->FIptcInfo->GetCount());
      }
      if (Keep) Kept.push_back(std::move(Data));
    }
    Kept.clear();
  }
  benchmark::DoNotOptimize(Rows);
  PerFile(State);
}

// The same read without the maker-note decoder and the IPTC parse: what the
// two cost on top of the EXIF reading.
void ReadExifOnly(benchmark::State& State) {
  const auto& Files = CorpusJpegs();
  const TMakerNoteDecoder Installed = MakerNoteDecoder;
  MakerNoteDecoder = nullptr;
  std::size_t Rows = 0;
  std::vector<std::unique_ptr<TimgData>> Kept;
  for (auto _ : State) {
    for (const auto& F : Files) {
      auto Data = std::make_unique<TimgData>(255);
      Data->ReadMetadataFile(F);
      if (Data->FExifInfo) Rows += static_cast<std::size_t>(Data->FExifInfo->TagCount());
      Kept.push_back(std::move(Data));
    }
    Kept.clear();
  }
  MakerNoteDecoder = Installed;
  benchmark::DoNotOptimize(Rows);
  PerFile(State);
}

// The reference: the whole of each file read into memory.
void ReadFileBytes(benchmark::State& State) {
  const auto& Files = CorpusJpegs();
  std::string Buffer;
  std::size_t Total = 0;
  for (auto _ : State) {
    for (const auto& F : Files) {
      std::FILE* Fp = std::fopen(F.c_str(), "rb");
      if (!Fp) continue;
      std::fseek(Fp, 0, SEEK_END);
      Buffer.resize(static_cast<std::size_t>(std::ftell(Fp)));
      std::fseek(Fp, 0, SEEK_SET);
      Total += std::fread(Buffer.data(), 1, Buffer.size(), Fp);
      std::fclose(Fp);
    }
  }
  benchmark::DoNotOptimize(Total);
  PerFile(State);
}

BENCHMARK(ReadMetadata)->ArgName("kept")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ReadExifOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ReadFileBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const auto& R : Runs)
      if (R.run_type == Run::RT_Iteration && !R.error_occurred) {
        Times[R.benchmark_name()] = R.GetAdjustedRealTime();
        CpuTimes[R.benchmark_name()] = R.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(Runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double N = static_cast<double>(CorpusJpegs().size());
    const std::string Bytes = "ReadFileBytes/real_time";
    if (N == 0 || !Times.count(Bytes)) return;
    std::printf("\n%zu corpus JPEGs, per file (real / CPU):\n", CorpusJpegs().size());
    const char* Rows[][2] = {{"ReadMetadata/kept:1/real_time", "metadata read, objects kept"},
                             {"ReadMetadata/kept:0/real_time", "metadata read, each freed at once"},
                             {"ReadExifOnly/real_time", "EXIF only (no maker notes, no IPTC)"},
                             {"ReadFileBytes/real_time", "plain read of the file bytes"}};
    for (const auto& R : Rows) {
      if (!Times.count(R[0])) continue;
      std::printf("  %-36s %8.1f us %8.1f us   %6.2f x byte read%s\n", R[1], Times[R[0]] / N,
                  CpuTimes[R[0]] / N, Times[R[0]] / Times[Bytes],
                  R[0] == Rows[0][0] ? "   goal < 100 us" : "");
    }
  }

 private:
  std::map<std::string, double> Times, CpuTimes;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
