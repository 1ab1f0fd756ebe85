// NSURL: file URLs made from paths, and URLs parsed from text. Text that is
// not a URI reference (characters outside the URI set, a bad percent escape,
// a bad scheme, host or port) gives nil.
#include "mac/standin/foundation/foundation.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace standin {
namespace {

// The optionals keep "absent" apart from "present but empty": "a?" has an empty query, "a" has
// none. An empty scheme means that the text had none.
struct UrlParts {
    std::string text;  // the absolute string
    std::string scheme;
    std::optional<std::string> host;
    std::optional<uint32_t> port;
    std::string path;  // still percent-encoded
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

struct UrlObject : Object {
    UrlParts parts;
};

// The reference points into the object itself, so it must not be used after the object is gone.
UrlParts& url_of(id self) { return storage<UrlObject>(self).parts; }

// The lookup runs once and its result is kept, so the first call has to come after install_url has
// defined the class; a nil found earlier would stay.
Class url_class() {
    static const Class cls = objc_getClass("NSURL");
    return cls;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool is_sub_delim(char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}
bool is_path_char(char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '/'; }

// Every character is a path character, '?' (in queries and fragments), or a
// complete percent escape.
bool valid_part(std::string_view part, bool allow_question) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '%') {
            // Both digits must lie inside the part: "%41" passes, while "%4" and "%4g" fail.
            if (i + 2 >= part.size() || !is_hex(part[i + 1]) || !is_hex(part[i + 2])) return false;
            i += 2;
        } else if (!(is_path_char(c) || (allow_question && c == '?'))) {
            return false;
        }
    }
    return true;
}

bool valid_host(std::string_view host) {
    // A bracketed host is an IPv6 literal such as "[::1]". Only its characters are checked, not
    // the grouping, and "[]" fails for having nothing inside.
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        for (const char c : host.substr(1, host.size() - 2)) {
            if (!(is_hex(c) || c == ':' || c == '.')) return false;
        }
        return true;
    }
    // valid_part accepts these three characters because paths may hold them, so a host has to rule
    // them out first. An empty host passes both checks.
    for (const char c : host) {
        if (c == ':' || c == '@' || c == '/') return false;
    }
    return valid_part(host, false);
}

std::optional<UrlParts> parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    UrlParts url;
    url.text = std::string(text);
    std::string_view rest = text;

    // The fragment goes first because it may hold a '?', which would otherwise be taken for the
    // start of a query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (fragment.find('#') != std::string_view::npos || !valid_part(fragment, true)) return std::nullopt;
        url.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    // The first '?' starts the query; later ones belong to it.
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!valid_part(query, true)) return std::nullopt;
        url.query = std::string(query);
        rest = rest.substr(0, question);
    }

    const auto colon = rest.find(':');
    // A colon after a slash belongs to the path, as in "a/b:c". Without a slash find gives npos,
    // the largest value, so "mailto:x" still has its scheme recognised.
    if (colon != std::string_view::npos && colon < rest.find('/')) {
        const std::string_view scheme = rest.substr(0, colon);
        if (scheme.empty() || !is_alpha(scheme.front())) return std::nullopt;
        for (const char c : scheme) {
            if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
        }
        url.scheme = std::string(scheme);
        rest = rest.substr(colon + 1);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        // The slash that ends the authority stays with the path, so "//h/p" gives the path "/p"
        // and "//h" an empty one.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // User information is checked and then dropped; it stays visible only in the absolute
        // string.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view user = authority.substr(0, at);
            if (user.find('@') != std::string_view::npos || !valid_part(user, false)) return std::nullopt;
            authority = authority.substr(at + 1);
        }
        const auto port_colon = authority.rfind(':');
        // A colon with a ']' after it lies inside an IPv6 literal and starts no port: "[::1]" has
        // none, while "[::1]:80" has 80.
        if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
            const std::string_view port = authority.substr(port_colon + 1);
            // At most five digits keep the sum below from overflowing.
            if (port.size() > 5) return std::nullopt;
            uint32_t value = 0;
            for (const char c : port) {
                if (!is_digit(c)) return std::nullopt;
                value = value * 10 + static_cast<uint32_t>(c - '0');
            }
            // A colon with no digits after it, as in "h:", is accepted and counts as no port.
            if (!port.empty()) url.port = value;
            authority = authority.substr(0, port_colon);
        }
        if (!valid_host(authority)) return std::nullopt;
        url.host = std::string(authority);
    }
    if (!valid_part(rest, false)) return std::nullopt;
    url.path = std::string(rest);
    return url;
}

std::string percent_decoded(std::string_view text) {
    // Setting bit 0x20 turns 'A' to 'F' into lower case, so one subtraction serves both cases; it
    // is meant for characters that passed is_hex.
    auto hex = [](char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "%2F" becomes 2 * 16 + 15 = 47, a slash. An incomplete escape is copied as it stands.
        // Decoding works on bytes, so a UTF-8 character written as several escapes comes out
        // whole.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string percent_encoded_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        // '?', '#' and '%' are left out of this list, so a file name holding them cannot turn into
        // a query, a fragment or an escape when the text is read again.
        if (is_unreserved(c) || c == '/' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' ||
            c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@') {
            out.push_back(c);
        } else {
            // The byte must be unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
            // negative and the shift would index outside the table. It gives "%C3".
            const auto b = static_cast<uint8_t>(c);
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return out;
}

id url_with_string(Class self, SEL, id string) {
    if (string == nullptr) return nullptr;
    auto parsed = parse(text_of(string));
    if (!parsed) return nullptr;
    id object = alloc(self);
    // The object is made only after the text has parsed, so the failing paths above have nothing
    // to release.
    url_of(object) = std::move(*parsed);
    return autorelease(object);
}

// A relative path is taken from the working folder; a path naming an
// existing folder ends in "/", as the platform does.
id file_url_with_path(Class self, SEL, id string) {
    if (string == nullptr) return nullptr;
    std::string path = text_of(string);
    if (path.empty() || path.front() != '/') {
        std::error_code ec;
        std::string base = std::filesystem::current_path(ec).string();
        // If the working folder cannot be read, the base is empty and becomes "/", so the path is
        // absolute in every case.
        if (base.empty() || base.back() != '/') base.push_back('/');
        path = base + path;
    }
    std::error_code ec;
    // The path has at least its leading slash here, so back() is valid. A path that names nothing
    // is not a folder and keeps its form.
    if (path.back() != '/' && std::filesystem::is_directory(path, ec)) path.push_back('/');
    id object = alloc(self);
    UrlParts& url = url_of(object);
    url.scheme = "file";
    url.host = "";
    url.path = percent_encoded_path(path);
    url.text = "file://" + url.path;
    return autorelease(object);
}

// An absent part gives nil and an empty one an empty string, so callers can tell "a?" from "a".
id optional_string(const std::optional<std::string>& text) {
    return text ? autorelease(new_string(*text)) : nullptr;
}

id url_absolute(id self, SEL) { return autorelease(new_string(url_of(self).text)); }

id url_scheme(id self, SEL) {
    const UrlParts& url = url_of(self);
    return url.scheme.empty() ? nullptr : autorelease(new_string(url.scheme));
}

id url_host(id self, SEL) {
    const UrlParts& url = url_of(self);
    if (!url.host || url.host->empty()) return nullptr;
    std::string_view host = *url.host;
    // The brackets belong to the URL's syntax and not to the address: "[::1]" is returned as
    // "::1".
    if (host.front() == '[') host = host.substr(1, host.size() - 2);
    return autorelease(new_string(percent_decoded(host)));
}

id url_port(id self, SEL) {
    const UrlParts& url = url_of(self);
    return url.port ? autorelease(new_number(*url.port)) : nullptr;
}

// The decoded path, without a trailing "/" except for the root.
id url_path(id self, SEL) {
    std::string path = percent_decoded(url_of(self).path);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return autorelease(new_string(path));
}

// The query and the fragment are returned still percent-encoded, unlike the host and the path.
id url_query(id self, SEL) { return optional_string(url_of(self).query); }
id url_fragment(id self, SEL) { return optional_string(url_of(self).fragment); }

BOOL url_is_file(id self, SEL) { return url_of(self).scheme == "file" ? YES : NO; }

BOOL url_equal(id self, SEL, id other) {
    return other != nullptr && is_kind_of(other, url_class()) && url_of(other).text == url_of(self).text ? YES : NO;
}

// Hashes the same text that url_equal compares, so equal URLs have equal hashes, as sets and
// dictionaries need.
NSUInteger url_hash(id self, SEL) { return std::hash<std::string>{}(url_of(self).text); }

// No method changes a URL once it is made, so a copy can be the same object with one more
// reference.
id url_copy(id self, SEL) { return retain(self); }

}  // namespace

void install_url() {
    using objc::method;
    define_class<UrlObject>("NSURL", "NSObject",
                            {
                                method<"@@:">("absoluteString", &url_absolute),
                                method<"@@:">("description", &url_absolute),
                                method<"@@:">("scheme", &url_scheme),
                                method<"@@:">("host", &url_host),
                                method<"@@:">("port", &url_port),
                                method<"@@:">("path", &url_path),
                                method<"@@:">("query", &url_query),
                                method<"@@:">("fragment", &url_fragment),
                                method<"c@:">("isFileURL", &url_is_file),
                                method<"c@:@">("isEqual:", &url_equal),
                                method<"Q@:">("hash", &url_hash),
                                method<"@@:">("copy", &url_copy),
                            },
                            {
                                method<"@@:@">("URLWithString:", &url_with_string),
                                method<"@@:@">("fileURLWithPath:", &file_url_with_path),
                            });
}

}  // namespace standin
