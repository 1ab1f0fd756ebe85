// The stand-in's SkyLight: the system's symbolic hot keys, each enabled or
// not, kept in the file "symbolic-hotkeys" of the stand-in's folder so that
// one process's changes are what the next one finds (as after a crash). The
// framework exists only when the configuration says so; otherwise opening
// it by its path fails, as on a system without it.
#pragma once

#include "mac/platform/skylight.hpp"

#include <map>
#include <string_view>

namespace standin::skylight {

void set_present(bool present);
bool present();

// The framework's function of that name, when the framework is present and
// has it; null otherwise. What the run-time loader answers for the
// framework's path.
void* symbol(std::string_view name);

// The states the file holds; keys it does not name are enabled.
std::map<CGSSymbolicHotKey, bool> states();

}  // namespace standin::skylight
