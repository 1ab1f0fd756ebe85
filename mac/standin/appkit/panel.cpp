// NSOpenPanel, whose answer the control API scripts (cancel until told
// otherwise), and NSWorkspace's file viewer and icons.
#include "mac/standin/appkit/appkit.hpp"

#include <mutex>

namespace standin::appkit {
namespace {

// Answers open panels from a script instead of a user, and records which files the program asks to
// have shown. script_open_panel sets the answer, runModal copies it into the panel at once, and
// URL and URLs read that copy afterwards. The answer and the recorded paths live in one shared
// object behind a mutex. install_panels adds its workspace methods to an existing NSWorkspace
// class, so that class must be registered first.
struct PanelObject : Object {
    bool directories = false;
    bool files = true;
    bool multiple = false;
    bool create = false;
    std::string message;
    std::optional<std::string> chosen;
};

// The lock covers both the answer and the revealed paths; each function here that touches them
// takes it first.
struct Scripted {
    std::mutex lock;
    std::optional<std::string> answer;
    std::vector<std::string> revealed;
};

Scripted& scripted() {
    // Allocated once and never deleted, so it stays usable while static objects are being
    // destroyed at exit.
    static auto* s = new Scripted;
    return *s;
}

PanelObject& panel_of(id self) { return storage<PanelObject>(self); }

id panel_new(Class self, SEL) { return autorelease(alloc(self)); }
void panel_set_directories(id self, SEL, BOOL v) { panel_of(self).directories = v != NO; }
void panel_set_files(id self, SEL, BOOL v) { panel_of(self).files = v != NO; }
void panel_set_multiple(id self, SEL, BOOL v) { panel_of(self).multiple = v != NO; }
void panel_set_create(id self, SEL, BOOL v) { panel_of(self).create = v != NO; }
void panel_set_message(id self, SEL, id text) { panel_of(self).message = text_of(text); }
id panel_message(id self, SEL) { return autorelease(new_string(panel_of(self).message)); }

NSInteger panel_run_modal(id self, SEL) {
    const std::lock_guard guard(scripted().lock);
    // Overwrites the result of an earlier run, so a cancelled second run clears the first choice.
    // The scripted answer is not used up: later panels get it too, until script_open_panel
    // replaces it. The options set on the panel have no influence.
    panel_of(self).chosen = scripted().answer;
    return scripted().answer ? NSModalResponseOK : NSModalResponseCancel;
}

id panel_url(id self, SEL) {
    const auto& chosen = panel_of(self).chosen;
    // Nothing is chosen before runModal or after a cancel, and the URL is then null.
    if (!chosen) return nullptr;
    static const SEL file_url = sel("fileURLWithPath:");
    return objc::send<id>(objc_getClass("NSURL"), file_url, autorelease(new_string(*chosen)));
}

id panel_urls(id self, SEL) {
    const id url = panel_url(self, nullptr);
    // A cancelled panel gives an empty array, not null. Otherwise the array holds exactly one URL,
    // even if multiple selection was allowed.
    return autorelease(url == nullptr ? new_array({}) : new_array(std::span<const id>(&url, 1)));
}

void workspace_reveal(id, SEL, id urls) {
    static const SEL count = sel("count");
    static const SEL at = sel("objectAtIndex:");
    static const SEL path = sel("path");
    const NSUInteger n = objc::send<NSUInteger>(urls, count);
    // The mutex is not recursive and stays held while the URLs are messaged, so those calls must
    // not come back into a function that takes it.
    const std::lock_guard guard(scripted().lock);
    for (NSUInteger i = 0; i < n; ++i) {
        scripted().revealed.push_back(text_of(objc::send<id>(objc::send<id>(urls, at, i), path)));
    }
}

// The path is ignored: each call makes a new image of 32 by 32 points.
id workspace_icon(id, SEL, id) {
    static const SEL init = sel("initWithSize:");
    return autorelease(objc::send<id>(alloc(objc_getClass("NSImage")), init, CGSize{32, 32}));
}

}  // namespace

// Passing no path makes later panels report a cancel.
void script_open_panel(std::optional<std::string> path) {
    const std::lock_guard guard(scripted().lock);
    scripted().answer = std::move(path);
}

std::vector<std::string> revealed_files() {
    const std::lock_guard guard(scripted().lock);
    // The returned copy is made before the guard unlocks, so the caller can read it without the
    // lock.
    return scripted().revealed;
}

void install_panels() {
    using objc::method;
    define_class<PanelObject>("NSSavePanel", "NSObject",
                              {
                                  method<"v@:c">("setCanCreateDirectories:", &panel_set_create),
                                  method<"v@:@">("setMessage:", &panel_set_message),
                                  method<"@@:">("message", &panel_message),
                                  method<"q@:">("runModal", &panel_run_modal),
                                  method<"@@:">("URL", &panel_url),
                              });
    // panel_of is used on instances of this class too, so it relies on the PanelObject storage
    // defined for NSSavePanel.
    define_class(ClassSpec{
        .name = "NSOpenPanel",
        .superclass = "NSSavePanel",
        .instance_methods =
            {
                method<"v@:c">("setCanChooseDirectories:", &panel_set_directories),
                method<"v@:c">("setCanChooseFiles:", &panel_set_files),
                method<"v@:c">("setAllowsMultipleSelection:", &panel_set_multiple),
                method<"@@:">("URLs", &panel_urls),
            },
        .class_methods = {method<"@@:">("openPanel", &panel_new)},
    });
    // NSWorkspace itself comes with the link opening of URL loading.
    const Class workspace = objc_getClass("NSWorkspace");
    const objc::MethodSpec extra[] = {
        method<"v@:@">("activateFileViewerSelectingURLs:", &workspace_reveal),
        method<"@@:@">("iconForFile:", &workspace_icon),
    };
    for (const auto& m : extra) class_addMethod(workspace, sel(m.selector), m.imp, m.types.c_str());
}

}  // namespace standin::appkit
