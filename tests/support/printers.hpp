// How gtest prints the core's vocabulary types in failure messages.
#pragma once

#include <ostream>

#include "core/base/geom.hpp"

void PrintTo(const Rect& r, std::ostream* os);
