// An X server of the test's own (Xvfb) on a display number it picks itself,
// ended with the test; no display when Xvfb is not installed or does not
// start, and the test then skips.
#pragma once

#include <sys/types.h>

#include <string>

namespace test {

class Xvfb {
public:
    Xvfb(int width, int height);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty without a server.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace test
