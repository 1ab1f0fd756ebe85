// NSError: a domain, a code and an optional userInfo dictionary.
#include "mac/standin/foundation/foundation.hpp"

#include <fmt/format.h>

namespace standin {
namespace {

// Owns its domain and userInfo, which error_init stores as copies; the destructor gives both
// references back.
struct ErrorObject : Object {
    id domain = nullptr;
    NSInteger code = 0;
    id user_info = nullptr;
    ~ErrorObject() {
        release(domain);
        release(user_info);
    }
};

ErrorObject& error_of(id self) { return storage<ErrorObject>(self); }

// Assigns the fields without releasing earlier contents, so it expects a freshly allocated object.
// There is no null check on user_info: the code counts on a message to nil giving nil, as in
// Objective-C.
id error_init(id self, SEL, id domain, NSInteger code, id user_info) {
    static const SEL copy = sel("copy");
    ErrorObject& e = error_of(self);
    e.domain = objc::send<id>(domain, copy);
    e.code = code;
    e.user_info = objc::send<id>(user_info, copy);
    return self;
}

// Calls error_init directly instead of sending a message. The autorelease hands on the reference
// that alloc made, so the caller does not own the result.
id error_with(Class self, SEL sel, id domain, NSInteger code, id user_info) {
    return autorelease(error_init(alloc(self), sel, domain, code, user_info));
}

// The getters return the stored objects without retaining them; a caller that outlives the error
// has to retain what it got.
id error_domain(id self, SEL) { return error_of(self).domain; }
NSInteger error_code(id self, SEL) { return error_of(self).code; }
id error_user_info(id self, SEL) { return error_of(self).user_info; }

// userInfo's NSLocalizedDescription when it holds one, else the platform's
// generic sentence.
id error_description(id self, SEL) {
    static const SEL object_for_key = sel("objectForKey:");
    static const id key = constant_string("NSLocalizedDescription");
    const ErrorObject& e = error_of(self);
    // The entry is returned as it was stored, whatever its class.
    const id given = objc::send<id>(e.user_info, object_for_key, key);
    if (given != nullptr) return given;
    // Domain "Disk" with code 4 gives "The operation couldn’t be completed. (Disk error 4.)". A
    // nil domain leaves its place empty, since text_of(nil) is empty.
    return autorelease(new_string(
        fmt::format("The operation couldn\u2019t be completed. ({} error {}.)", text_of(e.domain), e.code)));
}

// Wraps the localized sentence for logs: domain "Disk" and code 4 with a description of "Full"
// give Error Domain=Disk Code=4 "Full". The selector passed on does not matter, as
// error_description ignores it.
id error_debug_description(id self, SEL sel) {
    const ErrorObject& e = error_of(self);
    return autorelease(new_string(fmt::format("Error Domain={} Code={} \"{}\"", text_of(e.domain), e.code,
                                              text_of(error_description(self, sel)))));
}

}  // namespace

void install_error() {
    using objc::method;
    define_class<ErrorObject>("NSError", "NSObject",
                              {
                                  method<"@@:@q@">("initWithDomain:code:userInfo:", &error_init),
                                  method<"@@:">("domain", &error_domain),
                                  method<"q@:">("code", &error_code),
                                  method<"@@:">("userInfo", &error_user_info),
                                  method<"@@:">("localizedDescription", &error_description),
                                  method<"@@:">("description", &error_debug_description),
                              },
                              {
                                  method<"@@:@q@">("errorWithDomain:code:userInfo:", &error_with),
                              });
}

}  // namespace standin
