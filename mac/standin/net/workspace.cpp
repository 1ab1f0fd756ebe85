// NSWorkspace's link opening, and the system tools: the stand-in unpacks zip
// archives with bsdtar, and stands in for the code-signing checks, which have
// no equivalent here, with a check of the bundle's shape (see below).
#include "mac/standin/net/net.hpp"

#include "mac/platform/system_tools.hpp"
#include "mac/standin/foundation/foundation.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

extern char** environ;

namespace standin {
namespace {

std::mutex settings_lock;

std::function<bool(std::string_view)>& link_opener() {
    static auto* opener = new std::function<bool(std::string_view)>();
    return *opener;
}

std::vector<std::string>& tools_run() {
    static auto* runs = new std::vector<std::string>();
    return *runs;
}

bool run_desktop_opener(std::string_view url) {
    std::string program = "xdg-open";
    std::string text(url);
    char* argv[] = {program.data(), text.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

id shared_workspace(Class self, SEL) {
    static const id workspace = make_immortal(alloc(self));
    return workspace;
}

BOOL workspace_open_url(id, SEL, id url) {
    if (url == nullptr) return NO;
    const std::string text = text_of(objc::send<id>(url, sel("absoluteString")));
    std::function<bool(std::string_view)> opener;
    {
        const std::lock_guard lock(settings_lock);
        opener = link_opener();
    }
    return (opener ? opener(text) : run_desktop_opener(text)) ? YES : NO;
}

}  // namespace

void set_link_opener(std::function<bool(std::string_view url)> opener) {
    const std::lock_guard lock(settings_lock);
    link_opener() = std::move(opener);
}

std::vector<std::string> system_tools_run() {
    const std::lock_guard lock(settings_lock);
    return tools_run();
}

namespace net {

void install_workspace() {
    using objc::method;
    define_class<Object>("NSWorkspace", "NSObject", {method<"c@:@">("openURL:", &workspace_open_url)},
                         {method<"@@:">("sharedWorkspace", &shared_workspace)});
}

}  // namespace net
}  // namespace standin

namespace standin {
namespace {

namespace fs = std::filesystem;

// A signature seals a bundle's links as links: one that leads out of the
// bundle would bring in files it does not cover, and the check fails. Both
// the link's text (an absolute target, or ".." past the top) and where it
// resolves now (through other links) must stay inside.
bool links_stay_inside(const fs::path& bundle) {
    std::error_code ec;
    const fs::path root = fs::canonical(bundle, ec);
    if (ec) return false;
    const auto inside = [&](const fs::path& p) {
        const fs::path rel = p.lexically_relative(root);
        return !rel.empty() && *rel.begin() != "..";
    };
    fs::recursive_directory_iterator it(root, ec);  // links to folders are not entered
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (ec || target.empty() || target.is_absolute()) return false;
        if (!inside((it->path().parent_path() / target).lexically_normal())) return false;
        const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, ec);
        if (ec || !inside(resolved)) return false;  // a loop fails too
    }
    return !ec;
}

}  // namespace
}  // namespace standin

namespace platform {

// A bundle passes the stand-in's code-signing checks when it is a real folder
// (not a symbolic link) holding the signature file a signed bundle has,
// Contents/_CodeSignature/CodeResources, and no link in it leads out of it.
// What the signature says cannot be checked here; the update's own Ed25519
// signature is checked before this.
std::vector<std::string> system_tool_command(std::string_view path, const std::vector<std::string>& args) {
    {
        const std::lock_guard lock(standin::settings_lock);
        standin::tools_run().emplace_back(path);
    }
    static constexpr std::string_view kSignedShape =
        R"(test -d "$1" && test ! -L "$1" && test -f "$1/Contents/_CodeSignature/CodeResources")";
    const auto shell = [](std::string_view script, std::string_view name, std::vector<std::string> rest) {
        std::vector<std::string> command{"/bin/sh", "-c", std::string(script), std::string(name)};
        command.insert(command.end(), rest.begin(), rest.end());
        return command;
    };
    if (path == "/usr/bin/ditto" && args.size() == 4 && args[0] == "-x" && args[1] == "-k") {
        // bsdtar refuses entries that would land outside the destination
        // ("..", absolute paths, paths through symbolic links).
        return shell(R"(mkdir -p -- "$2" && exec bsdtar -x --no-same-owner -f "$1" -C "$2")", "ditto",
                     {args[2], args[3]});
    }
    // The links are looked at here, when the check is asked for; the shape
    // when the command runs.
    static constexpr std::string_view kLinkLeadsOut =
        R"(echo "$1: a symbolic link leads outside the bundle" >&2; exit 1)";
    const auto check = [&](std::string_view name, const std::string& bundle) {
        std::error_code ec;
        const bool sealed = std::filesystem::symlink_status(bundle, ec).type() != std::filesystem::file_type::directory ||
                            standin::links_stay_inside(bundle);
        return shell(sealed ? kSignedShape : kLinkLeadsOut, name, {bundle});
    };
    if (path == "/usr/bin/codesign" && args.size() == 4 && args[0] == "--verify") return check("codesign", args[3]);
    if (path == "/usr/sbin/spctl" && args.size() == 4 && args[0] == "--assess") return check("spctl", args[3]);
    std::vector<std::string> command{std::string(path)};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

}  // namespace platform
