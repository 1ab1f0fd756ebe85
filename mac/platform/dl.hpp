// Loading code at run time: frameworks opened by their paths (which may be
// absent) and functions looked up by name, in the default search scope or in
// one opened framework. On a Mac these are dlopen and dlsym; the stand-in
// answers framework paths with its own stand-ins where it has them.
#pragma once

#include <string_view>

namespace platform {

// An opened framework; null when it could not be opened.
using LoadedCode = void*;

// Opens the framework or library at path with lazy binding.
LoadedCode dl_open(std::string_view path);

// The address of the named function in `code`, or in everything loaded
// (the default search scope) when code is null; null when it is missing.
void* dl_sym(LoadedCode code, std::string_view name);

}  // namespace platform
