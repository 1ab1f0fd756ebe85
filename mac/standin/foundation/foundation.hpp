// Helpers the stand-in frameworks share for Foundation's value objects.
#pragma once

#include "mac/standin/runtime.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace standin {

// New objects with a count of 1 (the caller owns them).
id new_string(std::string_view utf8);
id new_number(int64_t value);
id new_array(std::span<const id> items);

// A string that lives as long as the program (framework constants).
id constant_string(std::string_view utf8);

// The text of an NSString (empty for nil).
std::string text_of(id string);

// Whether two objects are equal by isEqual: (nil equals only nil).
bool objects_equal(id a, id b);

// An NSDate's seconds since the reference date (2001-01-01 UTC), and now on
// that scale.
double date_seconds(id date);
double seconds_now();

// Posts a distributed notification: every observer of the name gets its
// selector sent on the main thread during its next wait for events. Any
// thread.
void post_distributed_notification(std::string_view name, id object);

// The installers of each group of classes, in the order Foundation runs them.
void install_object();
void install_blocks();
void install_string();
void install_number();
void install_data();
void install_collections();
void install_url();
void install_error();
void install_date();
void install_defaults();
void install_notifications();
void install_system();

}  // namespace standin
