// The report of a benchmark program that compares its cases with each other:
// the usual console report, then ratios of the cases' fastest iterations (the
// "best_ms" counter, over all repetitions): the iteration least disturbed by
// whatever else the machine is doing.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

class TFastestReporter : public benchmark::ConsoleReporter {
 public:
  // Summary prints the ratios once every case has run. With ByFamily, a case
  // is known by its name up to the first "/" (its arguments left out).
  explicit TFastestReporter(std::function<void(const TFastestReporter&)> Summary, bool ByFamily = false)
      : FSummary(std::move(Summary)), FByFamily(ByFamily) {}

  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const auto& R : Runs) {
      if (R.run_type != Run::RT_Iteration || R.error_occurred) continue;
      const auto Counter = R.counters.find("best_ms");
      if (Counter == R.counters.end()) continue;
      std::string Name = R.benchmark_name();
      if (FByFamily) Name = Name.substr(0, Name.find('/'));
      const auto It = FTimes.find(Name);
      if (It == FTimes.end() || Counter->second.value < It->second) FTimes[Name] = Counter->second.value;
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (FSummary) FSummary(*this);
  }

  // Every case's fastest iteration in ms, by name.
  const std::map<std::string, double>& Times() const { return FTimes; }
  // A case's fastest iteration in ms; negative when it did not run.
  double Fastest(const std::string& Name) const {
    const auto It = FTimes.find(Name);
    return It == FTimes.end() ? -1 : It->second;
  }
  // "  Label  A/B  Goal" when both cases ran.
  void Ratio(const std::string& A, const std::string& B, const std::string& Label, const std::string& Goal,
             int Width = 48) const {
    const double a = Fastest(A), b = Fastest(B);
    if (a < 0 || b <= 0) return;
    std::printf("  %-*s %6.3f  %s\n", Width, Label.c_str(), a / b, Goal.c_str());
  }

 private:
  std::function<void(const TFastestReporter&)> FSummary;
  bool FByFamily;
  std::map<std::string, double> FTimes;
};
