// One frame of stereo sound as floats, nominally -1.0 to 1.0.
#pragma once

struct StereoFrame {
    float left = 0;
    float right = 0;
    friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};
