// How much a call grows the process's resident memory at its peak, from the
// kernel's own count (VmHWM after resetting it through clear_refs); none
// where the count cannot be reset. For faults whose only sign is that a few
// bytes of input take far more memory than they should.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace test {

inline std::optional<uint64_t> peak_growth_kib(const std::function<void()>& call) {
    auto field = [](const char* name) -> std::optional<uint64_t> {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(name, 0) == 0) return std::stoull(line.substr(std::strlen(name)));
        }
        return std::nullopt;
    };
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        if (!reset.flush()) return std::nullopt;
    }
    const auto before = field("VmRSS:");
    call();
    const auto peak = field("VmHWM:");
    if (!before || !peak) return std::nullopt;
    return *peak > *before ? *peak - *before : 0;
}

}  // namespace test
