// The parts of the system's dispatch library that the recorder uses: serial
// queues with a quality-of-service class, work submitted as a function and a
// context pointer (the shell builds no blocks), delays and counting
// semaphores. Dispatch objects are objects: a queue can be handed to methods
// as an id, and dispatch_release is a release.
#pragma once

#include "mac/platform/types.hpp"

#include <cstdint>

using dispatch_object_t = id;
using dispatch_queue_t = id;
using dispatch_queue_attr_t = id;
using dispatch_semaphore_t = id;
using dispatch_time_t = uint64_t;
using dispatch_function_t = void (*)(void*);
using qos_class_t = unsigned int;

// A serial queue's attribute is no attribute.
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_SERIAL = nullptr;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~uint64_t{0};
inline constexpr qos_class_t QOS_CLASS_USER_INTERACTIVE = 0x21;
inline constexpr qos_class_t QOS_CLASS_USER_INITIATED = 0x19;
inline constexpr qos_class_t QOS_CLASS_DEFAULT = 0x15;
inline constexpr qos_class_t QOS_CLASS_UTILITY = 0x11;
inline constexpr qos_class_t QOS_CLASS_BACKGROUND = 0x09;

extern "C" {
dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t attr, qos_class_t qos_class,
                                                              int relative_priority);
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
const char* dispatch_queue_get_label(dispatch_queue_t queue);
dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* context, dispatch_function_t work);
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta_ns);

dispatch_semaphore_t dispatch_semaphore_create(intptr_t value);
intptr_t dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout);
intptr_t dispatch_semaphore_signal(dispatch_semaphore_t semaphore);

void dispatch_retain(dispatch_object_t object);
void dispatch_release(dispatch_object_t object);
}

extern "C" {
// Sets the calling thread's quality-of-service class.
int pthread_set_qos_class_self_np(qos_class_t qos_class, int relative_priority);
}
