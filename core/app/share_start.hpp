// The share action of the editors: from a library file to a running upload.
#pragma once

#include <optional>
#include <string>

#include "core/app/app.hpp"
#include "core/platform/platform.hpp"

namespace share {

// Without a network client the file is shown in the Finder; without a device
// token the toast "Sign in to share" shows; otherwise an upload starts on a
// worker thread, counted in flight, and the toast "Making a link" shows. The
// poster is a video's thumbnail picture.
void start(App& app, Platform& platform, const std::string& file_path, std::optional<std::string> poster_path);

}  // namespace share
