// Foundation's functions and constants that are not messages: the folders
// of the user, and the run-loop mode names that event waits take.
#pragma once

#include "mac/platform/types.hpp"

extern "C" {
extern const id NSDefaultRunLoopMode;
extern const id NSRunLoopCommonModes;

// The temporary folder of the user, ending in "/".
id NSTemporaryDirectory(void);
id NSHomeDirectory(void);
}
