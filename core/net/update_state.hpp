// Records shared between the App and the update threads, each behind its own
// mutex that is held only to copy or replace the value.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The version of an update that is staged and ready to be swapped in.
struct UpdateStateRecord {
    std::mutex mutex;
    std::optional<std::string> version;
};
using UpdateState = std::shared_ptr<UpdateStateRecord>;

// Since when the application has been idle; none while it is busy.
struct LastActivityRecord {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> since;
};
using LastActivity = std::shared_ptr<LastActivityRecord>;
