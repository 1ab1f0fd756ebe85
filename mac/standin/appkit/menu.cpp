// NSMenu and NSMenuItem: menus are stored, never shown; items are picked
// through their key equivalents or the control API, which sends the item's
// action as a click would.
#include "mac/standin/appkit/appkit.hpp"
#include "mac/standin/keys.hpp"

#include <algorithm>

namespace standin::appkit {
namespace {

// Stores menus and their items as plain data behind the NSMenu and NSMenuItem classes, and fires
// item actions without any user interface. A menu retains its items, an item retains its submenu,
// and the pointer from an item back to its menu is unretained, so ownership runs down the tree.
// Actions are reached in two ways: menu_perform_key_equivalent searches a tree for the item that
// matches a key event, and pick_item fires one given item, such as one found by menu_item_at_path.
// Both pass over disabled items and items without an action, and both end in send_action.
struct MenuObject : Object {
    std::string title;
    std::vector<id> items;  // retained
    ~MenuObject() {
        for (const id item : items) release(item);
    }
};

// The menu pointer is unretained because the menu already retains the item, and a reference in
// each direction would keep both alive for good. Command is the initial modifier mask, so a key of
// "q" means Command-Q until setKeyEquivalentModifierMask: changes it.
struct MenuItemObject : Object {
    std::string title;
    SEL action = nullptr;
    std::string key;
    NSUInteger mask = NSEventModifierFlagCommand;
    id target = nullptr;   // not retained
    id submenu = nullptr;  // retained
    id menu = nullptr;     // not retained
    NSInteger tag = 0;
    bool separator = false;
    bool enabled = true;
    id represented = nullptr;  // retained
    ~MenuItemObject() {
        release(submenu);
        release(represented);
    }
};

MenuObject& menu_of(id self) { return storage<MenuObject>(self); }
MenuItemObject& item_of(id self) { return storage<MenuItemObject>(self); }

id menu_init_title(id self, SEL, id title) {
    menu_of(self).title = text_of(title);
    return self;
}

id menu_title(id self, SEL) { return autorelease(new_string(menu_of(self).title)); }
void menu_set_title(id self, SEL, id title) { menu_of(self).title = text_of(title); }

void menu_add_item(id self, SEL, id item) {
    if (item == nullptr) fatal("-[NSMenu addItem:]: nil item");
    // The back pointer doubles as the check that an item sits in one menu at a time.
    // removeAllItems resets it, after which the same item can be added again.
    if (item_of(item).menu != nullptr) fatal("-[NSMenu addItem:]: the item is already in a menu");
    menu_of(self).items.push_back(retain(item));
    item_of(item).menu = self;
}

id menu_add_item_with(id self, SEL, id title, SEL action, id key) {
    static const SEL init = sel("initWithTitle:action:keyEquivalent:");
    const id item = objc::send<id>(alloc(objc_getClass("NSMenuItem")), init, title, action, key);
    menu_add_item(self, nullptr, item);
    // Gives up the reference that came from alloc. The menu took its own in menu_add_item, so the
    // returned item is borrowed from the menu and the caller must not release it.
    release(item);
    return item;
}

void menu_remove_all(id self, SEL) {
    for (const id item : menu_of(self).items) {
        // The back pointer is reset before the release, because the release may free the item.
        item_of(item).menu = nullptr;
        release(item);
    }
    menu_of(self).items.clear();
}

id menu_item_array(id self, SEL) { return autorelease(new_array(menu_of(self).items)); }
NSInteger menu_count(id self, SEL) { return static_cast<NSInteger>(menu_of(self).items.size()); }

id menu_item_at(id self, SEL, NSInteger index) {
    const auto& items = menu_of(self).items;
    // With three items, indexes 0 to 2 pass, while -1 and 3 end in the fatal error. The sign is
    // tested first, so the cast to size_t only sees values that fit it.
    if (index < 0 || static_cast<size_t>(index) >= items.size()) {
        fatal("-[NSMenu itemAtIndex:]: index " + std::to_string(index) + " beyond " + std::to_string(items.size()));
    }
    return items[static_cast<size_t>(index)];
}

// Compares whole titles, with case, among the direct items only. The first of several equal titles
// wins, and submenus are not searched.
id menu_item_titled(id self, SEL, id title) {
    const std::string wanted = text_of(title);
    for (const id item : menu_of(self).items) {
        if (item_of(item).title == wanted) return item;
    }
    return nullptr;
}

// The receiving menu is ignored, so the item need not belong to it. That is also what lets
// item_set_submenu call this with a null menu and selector.
void menu_set_submenu_for(id, SEL, id submenu, id item) {
    if (item == nullptr) return;
    // Retaining the new submenu before releasing the old one matters when both are the same
    // object: the other order could free it in between.
    retain(submenu);
    release(item_of(item).submenu);
    item_of(item).submenu = submenu;
}

// Leaves the modifier mask at Command and the target null; callers set those separately.
id item_init(id self, SEL, id title, SEL action, id key) {
    MenuItemObject& i = item_of(self);
    i.title = text_of(title);
    i.action = action;
    i.key = text_of(key);
    return self;
}

// A separator has no action and is disabled, and either one is enough for key equivalents and
// pick_item to pass it over.
id item_separator(Class self, SEL) {
    id item = alloc(self);
    item_of(item).separator = true;
    item_of(item).enabled = false;
    return autorelease(item);
}

id item_title(id self, SEL) { return autorelease(new_string(item_of(self).title)); }
void item_set_title(id self, SEL, id title) { item_of(self).title = text_of(title); }
SEL item_action(id self, SEL) { return item_of(self).action; }
void item_set_action(id self, SEL, SEL action) { item_of(self).action = action; }
id item_target(id self, SEL) { return item_of(self).target; }
void item_set_target(id self, SEL, id target) { item_of(self).target = target; }
NSInteger item_tag(id self, SEL) { return item_of(self).tag; }
void item_set_tag(id self, SEL, NSInteger tag) { item_of(self).tag = tag; }
id item_key(id self, SEL) { return autorelease(new_string(item_of(self).key)); }
void item_set_key(id self, SEL, id key) { item_of(self).key = text_of(key); }
NSUInteger item_mask(id self, SEL) { return item_of(self).mask; }
void item_set_mask(id self, SEL, NSUInteger mask) { item_of(self).mask = mask; }
id item_submenu(id self, SEL) { return item_of(self).submenu; }
void item_set_submenu(id self, SEL, id submenu) { menu_set_submenu_for(nullptr, nullptr, submenu, self); }
BOOL item_has_submenu(id self, SEL) { return item_of(self).submenu != nullptr ? YES : NO; }
BOOL item_is_separator(id self, SEL) { return item_of(self).separator ? YES : NO; }
BOOL item_enabled(id self, SEL) { return item_of(self).enabled ? YES : NO; }
void item_set_enabled(id self, SEL, BOOL enabled) { item_of(self).enabled = enabled != NO; }
id item_menu(id self, SEL) { return item_of(self).menu; }
id item_represented(id self, SEL) { return item_of(self).represented; }
void item_set_represented(id self, SEL, id object) {
    // Retained before the old object is released, so setting the object that is already there
    // cannot free it.
    retain(object);
    release(item_of(self).represented);
    item_of(self).represented = object;
}

// Changes only the ASCII letters A to Z. Other bytes, including those of multi-byte UTF-8
// characters, stay as they are, so accented letters still compare with case.
std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// Searches depth first in item order and stops at the first match. The result says that a match
// was found and its action sent; what send_action returns is not passed on, unlike in pick_item.
bool menu_perform_key_equivalent(id menu, id event) {
    if (menu == nullptr) return false;
    const EventObject& e = storage<EventObject>(event);
    // Keeps just the four modifiers that take part in matching. Other flag bits, such as Caps
    // Lock, would otherwise make the exact comparison below fail.
    const NSUInteger held = e.input.flags & (NSEventModifierFlagShift | NSEventModifierFlagControl |
                                             NSEventModifierFlagOption | NSEventModifierFlagCommand);
    const std::string typed = lowered(e.input.characters_ignoring_modifiers);
    // Walks a copy of the list, so an action that adds or removes items does not change the vector
    // being iterated. The copy takes no references of its own.
    for (const id item : std::vector<id>(menu_of(menu).items)) {
        const MenuItemObject& i = item_of(item);
        // The submenu is tried before the item's own key and before the enabled test, so items
        // below a disabled parent still respond.
        if (i.submenu != nullptr && menu_perform_key_equivalent(i.submenu, event)) return true;
        // The empty key has to be ruled out here, since it would equal the typed text of an event
        // that carries no characters.
        if (i.key.empty() || !i.enabled || i.action == nullptr) continue;
        // An upper-case equivalent implies Shift.
        NSUInteger wanted = i.mask;
        if (lowered(i.key) != i.key) wanted |= NSEventModifierFlagShift;
        // The modifiers must match exactly. A key of "S" with the Command mask wants Command and
        // Shift: Shift-Command-S types "S", which is lowered to "s" and matches, while plain
        // Command-S fails on the modifiers.
        if (lowered(i.key) == typed && wanted == held) {
            send_action(i.action, i.target, item);
            return true;
        }
    }
    return false;
}

// Finds an item by its title path ("Vorlanta/Settings") below a menu.
id menu_item_at_path(id menu, std::string_view path) {
    while (menu != nullptr) {
        const size_t slash = path.find('/');
        // For "Vorlanta/Settings" the slash is at 8, so the first pass looks for "Vorlanta", then
        // drops 9 characters and looks for "Settings" in the submenu. Without a slash, substr
        // takes the whole rest. A title that itself contains a slash cannot be matched.
        const std::string_view head = path.substr(0, slash);
        id found = nullptr;
        for (const id item : menu_of(menu).items) {
            if (item_of(item).title == head) {
                found = item;
                break;
            }
        }
        if (found == nullptr || slash == std::string_view::npos) return found;
        // Null when the item has no submenu, which ends the loop and gives a null result although
        // part of the path is left.
        menu = item_of(found).submenu;
        path.remove_prefix(slash + 1);
    }
    return nullptr;
}

// Checks just this item, so one inside a disabled parent can still be picked. False means a null,
// disabled or actionless item, or that send_action returned false.
bool pick_item(id item) {
    if (item == nullptr) return false;
    const MenuItemObject& i = item_of(item);
    if (!i.enabled || i.action == nullptr) return false;
    return send_action(i.action, i.target, item);
}

// Each type string has to agree with the C++ function beside it: the return type first, then self,
// the selector and the arguments. In "@@:@:@" those are an object returned, then an object, a
// selector and an object as arguments. separatorItem stands in the last list because it is a class
// method.
void install_menus() {
    using objc::method;
    define_class<MenuObject>("NSMenu", "NSObject",
                             {
                                 method<"@@:@">("initWithTitle:", &menu_init_title),
                                 method<"@@:">("title", &menu_title),
                                 method<"v@:@">("setTitle:", &menu_set_title),
                                 method<"v@:@">("addItem:", &menu_add_item),
                                 method<"@@:@:@">("addItemWithTitle:action:keyEquivalent:", &menu_add_item_with),
                                 method<"v@:">("removeAllItems", &menu_remove_all),
                                 method<"@@:">("itemArray", &menu_item_array),
                                 method<"q@:">("numberOfItems", &menu_count),
                                 method<"@@:q">("itemAtIndex:", &menu_item_at),
                                 method<"@@:@">("itemWithTitle:", &menu_item_titled),
                                 method<"v@:@@">("setSubmenu:forItem:", &menu_set_submenu_for),
                             });
    define_class<MenuItemObject>("NSMenuItem", "NSObject",
                                 {
                                     method<"@@:@:@">("initWithTitle:action:keyEquivalent:", &item_init),
                                     method<"@@:">("title", &item_title),
                                     method<"v@:@">("setTitle:", &item_set_title),
                                     method<":@:">("action", &item_action),
                                     method<"v@::">("setAction:", &item_set_action),
                                     method<"@@:">("target", &item_target),
                                     method<"v@:@">("setTarget:", &item_set_target),
                                     method<"q@:">("tag", &item_tag),
                                     method<"v@:q">("setTag:", &item_set_tag),
                                     method<"@@:">("keyEquivalent", &item_key),
                                     method<"v@:@">("setKeyEquivalent:", &item_set_key),
                                     method<"Q@:">("keyEquivalentModifierMask", &item_mask),
                                     method<"v@:Q">("setKeyEquivalentModifierMask:", &item_set_mask),
                                     method<"@@:">("submenu", &item_submenu),
                                     method<"v@:@">("setSubmenu:", &item_set_submenu),
                                     method<"c@:">("hasSubmenu", &item_has_submenu),
                                     method<"c@:">("isSeparatorItem", &item_is_separator),
                                     method<"c@:">("isEnabled", &item_enabled),
                                     method<"v@:c">("setEnabled:", &item_set_enabled),
                                     method<"@@:">("menu", &item_menu),
                                     method<"@@:">("representedObject", &item_represented),
                                     method<"v@:@">("setRepresentedObject:", &item_set_represented),
                                 },
                                 {method<"@@:">("separatorItem", &item_separator)});
}

}  // namespace standin::appkit
