// The stand-in's dispatch queues, for the other stand-in frameworks that
// deliver work on a queue they were given (capture outputs, completions).
#pragma once

#include "mac/platform/dispatch.hpp"

#include <functional>
#include <string>

namespace standin::dispatch {

void install_dispatch();

// Runs the work on the queue after what was submitted before it.
void async(dispatch_queue_t queue, std::function<void()> work);

// A queue's quality-of-service class as it was created (0 for none).
qos_class_t qos_of(dispatch_queue_t queue);

// The label of the queue whose work this thread is running; empty on any
// other thread.
std::string current_label();

}  // namespace standin::dispatch
