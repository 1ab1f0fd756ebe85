// Outcomes of share uploads, left by the upload threads for the event handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ShareResult {
    uint8_t failed = 0;  // 0 ok, 1 failure
    std::string text;    // the link, or the message to show
    friend bool operator==(const ShareResult&, const ShareResult&) = default;
};

struct ShareResultList {
    std::mutex mutex;
    std::vector<ShareResult> results;
};
using ShareResults = std::shared_ptr<ShareResultList>;

// Number of share uploads running.
using SharesInFlight = std::shared_ptr<std::atomic<uint32_t>>;
