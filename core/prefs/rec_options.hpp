// The choices that govern a screen recording, and their "recopts" text in
// settings.txt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class RecQuality : uint8_t { Standard30 = 0, Smooth60 = 1 };

struct WebcamPos {
    uint16_t x = 750;
    uint16_t y = 750;
    friend bool operator==(const WebcamPos&, const WebcamPos&) = default;
};

struct RecOptions {
    bool mic = true;
    std::optional<std::string> mic_device;  // absent: the system's default input
    bool system_audio = true;
    bool webcam = false;
    std::optional<std::string> webcam_device;
    WebcamPos webcam_pos;  // each coordinate 0..1000
    bool cursor = true;
    RecQuality quality = RecQuality::Standard30;
    bool countdown = true;

    friend bool operator==(const RecOptions&, const RecOptions&) = default;

    // Reads a "recopts" value; every unusable part keeps the default or the
    // value of an earlier part. Never fails.
    static RecOptions parse(std::string_view value);

    // Percent-decoding of a device name; absent when malformed, not UTF-8 or empty.
    static std::optional<std::string> unescape_device(std::string_view value);

    // The "recopts" value: "mic=1;sys=1;cam=0;campos=750,750;cursor=1;fps=30;count=1"
    // followed by ";micdev=" and ";camdev=" with the escaped names when present.
    std::string to_text() const;

    // Names every field in order; equal records give equal texts.
    std::string debug_text() const;
};
