// Runs the registered benchmarks and prints, for every pair named
// "NAME/ours" and "NAME/peer", the ratio of our time to the peer's time.
// CPU time, as the machine is shared and wall time counts other people's
// work, except for benchmarks that ask for real time because their work is
// spread over threads the CPU time of the timing thread would leave out,
// and those that time themselves (manual time, e.g. CPU time summed over
// their threads or a child process);
// with repetitions the median, which one disturbed round cannot move.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace bench_ratio {

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // One time per benchmark: the median when repetitions are aggregated
        // (it comes after the rounds it sums up, so it replaces them).
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            if (r.run_type == Run::RT_Iteration && r.iterations == 0) continue;
            const bool real = r.run_name.time_type == "real_time" || r.run_name.time_type == "manual_time";
            times_[r.run_name.str()] = real ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
        }
    }
    void print_ratios() const {
        std::printf("\nratio (our time / peer time; CPU time unless real or manual time is asked for):\n");
        for (const auto& [name, t] : times_) {
            const auto slash = name.rfind("/ours");
            if (slash == std::string::npos) continue;
            const std::string base = name.substr(0, slash);
            const auto peer = times_.find(base + "/peer" + name.substr(slash + 5));
            if (peer == times_.end() || peer->second <= 0) continue;
            std::printf("  %-40s %.2f\n", (base + name.substr(slash + 5)).c_str(), t / peer->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

inline int run(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench_ratio
