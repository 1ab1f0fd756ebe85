/*
 * Makes gtest failure messages show a Rect as its debug text.
 */
#include "tests/support/printers.hpp"

void PrintTo(const Rect& r, std::ostream* os) { *os << to_debug_text(r); }
