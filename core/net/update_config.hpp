// Build settings of the self-update: the version this build is, and the
// Ed25519 public key (64 hexadecimal characters) that signs its updates. With
// a key that is not well formed the application never installs an update.
#pragma once

#include <string_view>

// Given by the build (cmake -DVORLANTA_UPDATE_PUBLIC_KEY=...); empty otherwise.
#ifndef VORLANTA_UPDATE_PUBLIC_KEY
#define VORLANTA_UPDATE_PUBLIC_KEY ""
#endif

namespace update {

inline constexpr std::string_view running_version = "0.1.3";

inline constexpr std::string_view public_key_hex = VORLANTA_UPDATE_PUBLIC_KEY;

}  // namespace update
