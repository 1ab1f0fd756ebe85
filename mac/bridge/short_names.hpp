// The short names the shell and the self-test write their object code with:
// a selector by name, a class by name as an object, and a message without
// arguments that answers an object.
#pragma once

#include <string_view>

#include "mac/bridge/bridge.hpp"
#include "mac/platform/objc.hpp"

namespace objc::short_names {

inline SEL sel(std::string_view name) { return selector(name); }
inline id cls(std::string_view name) { return as_id(class_named(name)); }
inline id msg(id receiver, std::string_view name) { return send<id>(receiver, selector(name)); }

}  // namespace objc::short_names
