// NSArray and NSDictionary: immutable, holding their elements retained. A
// dictionary keeps its entries in the order they were given and finds keys
// by isEqual:.
#include "mac/standin/foundation/foundation.hpp"

#include <utility>
#include <vector>

namespace standin {
namespace {

// Arrays and dictionaries are kept as plain vectors of object pointers, each owning one reference
// to what it holds and giving it back in the destructor. Class methods allocate, fill and
// autorelease, while the init methods fill an object that is already allocated and return it; both
// go through the same fill functions. Reads hand out the stored pointers without an extra retain.
// The classes must be registered by install_collections before anything here is created.
struct ArrayObject : Object {
    std::vector<id> items;
    ~ArrayObject() {
        for (const id item : items) release(item);
    }
};

// Each pair owns its key and its value. Lookup walks the pairs from the front, so its cost grows
// with the number of entries.
struct DictionaryObject : Object {
    std::vector<std::pair<id, id>> entries;
    ~DictionaryObject() {
        for (const auto& [key, value] : entries) {
            release(key);
            release(value);
        }
    }
};

ArrayObject& array_of(id self) { return storage<ArrayObject>(self); }
DictionaryObject& dictionary_of(id self) { return storage<DictionaryObject>(self); }

Class array_class() {
    // Looked up once and kept, so the first call must come after install_collections.
    static const Class cls = objc_getClass("NSArray");
    return cls;
}

void fill_array(id self, const id* items, NSUInteger count) {
    // A null pointer is accepted with a count of 0, which lets new_array pass on an empty span
    // whatever its data pointer is.
    if (count != 0 && items == nullptr) fatal("-[NSArray initWithObjects:count:]: no objects for a count");
    auto& out = array_of(self).items;
    out.reserve(count);
    for (NSUInteger i = 0; i < count; ++i) {
        if (items[i] == nullptr) fatal("-[NSArray initWithObjects:count:]: nil object at " + std::to_string(i));
        out.push_back(retain(items[i]));
    }
}

id array_with_objects(Class self, SEL, const id* items, NSUInteger count) {
    id object = alloc(self);
    fill_array(object, items, count);
    return autorelease(object);
}

id array_empty(Class self, SEL) { return autorelease(alloc(self)); }

id array_init_objects(id self, SEL, const id* items, NSUInteger count) {
    fill_array(self, items, count);
    return self;
}

NSUInteger array_count(id self, SEL) { return array_of(self).items.size(); }

id array_at(id self, SEL, NSUInteger index) {
    const auto& items = array_of(self).items;
    // With three items, index 2 is the last that works and 3 stops the program. The index is
    // unsigned, so a negative number passed by a caller arrives as a huge one and is caught here
    // too.
    if (index >= items.size()) {
        fatal("-[NSArray objectAtIndex:]: index " + std::to_string(index) + " beyond bounds of " +
              std::to_string(items.size()));
    }
    return items[index];
}

id array_first(id self, SEL) {
    const auto& items = array_of(self).items;
    // An empty array answers nil here, unlike objectAtIndex:, which is fatal for any index.
    return items.empty() ? nullptr : items.front();
}

id array_last(id self, SEL) {
    const auto& items = array_of(self).items;
    return items.empty() ? nullptr : items.back();
}

// The contents cannot change, so the same object can serve as its own copy. The retain gives the
// caller the reference that a copy is expected to carry.
id collection_copy(id self, SEL) { return retain(self); }

void fill_dictionary(id self, const id* values, const id* keys, NSUInteger count) {
    if (count != 0 && (values == nullptr || keys == nullptr)) {
        fatal("-[NSDictionary initWithObjects:forKeys:count:]: no objects or keys for a count");
    }
    static const SEL copy = sel("copy");
    auto& entries = dictionary_of(self).entries;
    for (NSUInteger i = 0; i < count; ++i) {
        if (values[i] == nullptr || keys[i] == nullptr) {
            fatal("-[NSDictionary initWithObjects:forKeys:count:]: nil object or key at " + std::to_string(i));
        }
        bool replaced = false;
        for (auto& [key, value] : entries) {
            // A repeated key keeps its first position and key object but takes the later value.
            // Keys a, b, a with values 1, 2, 3 leave two entries: a with 3, then b with 2.
            if (objects_equal(key, keys[i])) {
                release(value);
                value = retain(values[i]);
                replaced = true;
                break;
            }
        }
        // The key is copied, not just retained, so the entry holds what the key's own copy method
        // returns. That copy already carries a reference, which the destructor releases; the value
        // needs its own retain.
        if (!replaced) entries.emplace_back(objc::send<id>(keys[i], copy), retain(values[i]));
    }
}

id dictionary_with_objects(Class self, SEL, const id* values, const id* keys, NSUInteger count) {
    id object = alloc(self);
    fill_dictionary(object, values, keys, count);
    return autorelease(object);
}

id dictionary_empty(Class self, SEL) { return autorelease(alloc(self)); }

id dictionary_init_objects(id self, SEL, const id* values, const id* keys, NSUInteger count) {
    fill_dictionary(self, values, keys, count);
    return self;
}

NSUInteger dictionary_count(id self, SEL) { return dictionary_of(self).entries.size(); }

id dictionary_get(id self, SEL, id key) {
    // A nil key is never stored, so it is answered as not found without comparing.
    if (key == nullptr) return nullptr;
    for (const auto& [k, value] : dictionary_of(self).entries) {
        if (objects_equal(k, key)) return value;
    }
    return nullptr;
}

id dictionary_keys(id self, SEL) {
    std::vector<id> keys;
    for (const auto& entry : dictionary_of(self).entries) keys.push_back(entry.first);
    // The temporary vector owns nothing; new_array retains each key for the array. Keys and values
    // are both listed in entry order, so the same index in allKeys and allValues belongs to one
    // pair.
    return autorelease(new_array(keys));
}

id dictionary_values(id self, SEL) {
    std::vector<id> values;
    for (const auto& entry : dictionary_of(self).entries) values.push_back(entry.second);
    return autorelease(new_array(values));
}

}  // namespace

void install_collections() {
    using objc::method;
    define_class<ArrayObject>(
        "NSArray", "NSObject",
        {
            method<"@@:r^@Q">("initWithObjects:count:", &array_init_objects),
            method<"Q@:">("count", &array_count),
            method<"@@:Q">("objectAtIndex:", &array_at),
            method<"@@:">("firstObject", &array_first),
            method<"@@:">("lastObject", &array_last),
            method<"@@:">("copy", &collection_copy),
        },
        {
            method<"@@:r^@Q">("arrayWithObjects:count:", &array_with_objects),
            method<"@@:">("array", &array_empty),
        });
    define_class<DictionaryObject>(
        "NSDictionary", "NSObject",
        {
            method<"@@:r^@r^@Q">("initWithObjects:forKeys:count:", &dictionary_init_objects),
            method<"Q@:">("count", &dictionary_count),
            method<"@@:@">("objectForKey:", &dictionary_get),
            method<"@@:">("allKeys", &dictionary_keys),
            method<"@@:">("allValues", &dictionary_values),
            method<"@@:">("copy", &collection_copy),
        },
        {
            method<"@@:r^@r^@Q">("dictionaryWithObjects:forKeys:count:", &dictionary_with_objects),
            method<"@@:">("dictionary", &dictionary_empty),
        });
}

// Returns an array owned by the caller, who must release or autorelease it, unlike the class
// methods, whose result is already autoreleased.
id new_array(std::span<const id> items) {
    id object = alloc(array_class());
    fill_array(object, items.data(), items.size());
    return object;
}

}  // namespace standin
