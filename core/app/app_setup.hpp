// The first-start setup: its steps and state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/prefs/hotkeys.hpp"

enum class SetupStepKind : uint8_t { Permission = 0, SystemKeys = 1, MainKey = 2, RecordingKey = 3, TryIt = 4, Done = 5 };

struct SetupStep {
    SetupStepKind kind = SetupStepKind::Done;
    uint8_t param = 0;  // Permission: the permission kind; RecordingKey: 0 or 1
    friend bool operator==(const SetupStep&, const SetupStep&) = default;
};

enum class SetupKeyState : uint8_t { Free = 0, UsedHere = 1, UsedElsewhere = 2 };

struct SetupState {
    std::vector<SetupStep> steps;
    std::string main_key_text = "Cmd+Shift+2";
    std::string notice;
    std::optional<uint32_t> hover;
    size_t step = 0;
    // Slots in order: primary, Shift, Option or Alt, command. held_caps shows slots 0 and 3 as one
    // cap.
    std::array<uint8_t, 4> held_modifiers{};
    // A chord that was pressed but could not be taken; the search for a free one starts from it.
    std::optional<KeyChord> chosen_key;
    bool picking = false;
    bool permission_asked = false;
    bool failed = false;
    SetupKeyState key_state = SetupKeyState::Free;

    // Null once step has passed the end, also with no steps. The pointer goes stale when steps
    // changes.
    const SetupStep* current() const { return step < steps.size() ? &steps[step] : nullptr; }
};
