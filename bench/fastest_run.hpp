// Keeps the fastest repetition of each benchmark for a summary: on a busy
// machine the least disturbed run is the fairest comparison.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench_fastest {

class Collector : public benchmark::ConsoleReporter {
public:
    // Keyed "function/args", real time in the benchmark's unit.
    std::map<std::string, double> times;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.run_name.function_name + "/" + r.run_name.args;
            const double t = r.GetAdjustedRealTime();
            if (!times.count(name) || t < times[name]) times[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace bench_fastest
