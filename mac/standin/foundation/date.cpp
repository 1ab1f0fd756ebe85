// NSDate: a point in time as seconds since the reference date (2001-01-01
// 00:00 UTC), read from the system's real-time clock.
#include "mac/standin/foundation/foundation.hpp"

#include <chrono>

#include <fmt/format.h>

namespace standin {
namespace {

// Each date holds one double, counted from the reference date, and this offset converts to and
// from Unix time at the edges. Every constructor goes through make_date, which returns an
// autoreleased object, so a caller that keeps a date must retain it. Other code reads dates
// through date_seconds and the clock through seconds_now.
constexpr double kReferenceToUnix = 978307200.0;
constexpr double kDistantPast = -63114076800.0;
constexpr double kDistantFuture = 63113904000.0;

struct DateObject : Object {
    double seconds = 0;  // since the reference date
};

double date_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // The system clock counts from 1970, so the offset is taken off. This clock can be set, so two
    // readings may differ by more or less than the time that really passed.
    return std::chrono::duration<double>(since_epoch).count() - kReferenceToUnix;
}

id make_date(Class cls, double seconds) {
    id object = alloc(cls);
    storage<DateObject>(object).seconds = seconds;
    return autorelease(object);
}

id date_now_class(Class self, SEL) { return make_date(self, date_now()); }
id date_since_now(Class self, SEL, double interval) { return make_date(self, date_now() + interval); }
id date_since_reference(Class self, SEL, double seconds) { return make_date(self, seconds); }
// A Unix time of 1000000000 is stored as 21692800; date_1970 adds the same offset back.
id date_since_1970(Class self, SEL, double seconds) { return make_date(self, seconds - kReferenceToUnix); }
id date_distant_past(Class self, SEL) { return make_date(self, kDistantPast); }
id date_distant_future(Class self, SEL) { return make_date(self, kDistantFuture); }

double date_reference(id self, SEL) { return storage<DateObject>(self).seconds; }
double date_1970(id self, SEL) { return storage<DateObject>(self).seconds + kReferenceToUnix; }
// Positive for a date still to come and negative for one that has passed. The clock is read at
// each call, so the answer shrinks as time goes on.
double date_interval_now(id self, SEL) { return storage<DateObject>(self).seconds - date_now(); }

double date_interval_since(id self, SEL, id other) {
    if (other == nullptr) fatal("-[NSDate timeIntervalSinceDate:]: nil date");
    // Positive when this date is the later one: 100 measured from 40 gives 60.
    return storage<DateObject>(self).seconds - date_seconds(other);
}

id date_adding(id self, SEL, double interval) {
    // Makes a new date and leaves this one as it was. Using the object's own class keeps a
    // subclass instance in its subclass.
    return make_date(self->isa, storage<DateObject>(self).seconds + interval);
}

BOOL date_equal(id self, SEL, id other) {
    // The class check comes before the storage is read. Seconds are compared exactly, with no
    // tolerance, so dates that differ by a rounding error are not equal.
    return other != nullptr && is_kind_of(other, objc_getClass("NSDate")) &&
                   storage<DateObject>(other).seconds == storage<DateObject>(self).seconds
               ? YES
               : NO;
}

id date_description(id self, SEL) {
    return autorelease(new_string(fmt::format("<NSDate {:.3f}>", storage<DateObject>(self).seconds)));
}

id date_copy(id self, SEL) { return retain(self); }

}  // namespace

double date_seconds(id date) {
    static const SEL reference = sel("timeIntervalSinceReferenceDate");
    // Asks by message and does not read the storage directly, so any object that answers this
    // selector will do.
    return objc::send<double>(date, reference);
}

double seconds_now() { return date_now(); }

void install_date() {
    using objc::method;
    define_class<DateObject>(
        "NSDate", "NSObject",
        {
            method<"d@:">("timeIntervalSinceReferenceDate", &date_reference),
            method<"d@:">("timeIntervalSince1970", &date_1970),
            method<"d@:">("timeIntervalSinceNow", &date_interval_now),
            method<"d@:@">("timeIntervalSinceDate:", &date_interval_since),
            method<"@@:d">("dateByAddingTimeInterval:", &date_adding),
            method<"c@:@">("isEqual:", &date_equal),
            method<"@@:">("description", &date_description),
            method<"@@:">("copy", &date_copy),
        },
        {
            method<"@@:">("date", &date_now_class),
            method<"@@:d">("dateWithTimeIntervalSinceNow:", &date_since_now),
            method<"@@:d">("dateWithTimeIntervalSinceReferenceDate:", &date_since_reference),
            method<"@@:d">("dateWithTimeIntervalSince1970:", &date_since_1970),
            method<"@@:">("distantPast", &date_distant_past),
            method<"@@:">("distantFuture", &date_distant_future),
        });
}

}  // namespace standin
