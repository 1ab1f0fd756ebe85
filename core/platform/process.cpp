/*
 * Reports the running process's path and arguments and starts named threads and other programs,
 * with Apple calls in one branch and /proc reads in the other. A path that cannot be found comes
 * back as an absent value, and a failed start as false. Hooks::real wraps these functions in
 * replaceable callables, so code that holds a Hooks reaches the same behaviour through its
 * members.
 */
#include "core/platform/process.hpp"

#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <crt_externs.h>
#include <mach-o/dyld.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <iterator>

extern char** environ;

namespace process {

std::optional<std::string> executable_path() {
#if defined(__APPLE__)
    uint32_t size = 0;
    // With no buffer and size 0 this call just stores the needed size; the second call fills the
    // string.
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (size == 0 || _NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
    // The size includes the terminating NUL, so the string is cut there; otherwise the NUL would
    // stay part of the path.
    path.resize(std::strlen(path.c_str()));
    return path;
#else
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p.string();
#endif
}

std::vector<std::string> arguments() {
#if defined(__APPLE__)
    std::vector<std::string> args;
    const int argc = *_NSGetArgc();
    char** argv = *_NSGetArgv();
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
#else
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t pos = 0;
    while (pos < all.size()) {
        // Arguments end with a NUL: "app\0-x\0" yields "app" and "-x", and an empty argument
        // between two NULs is kept.
        const size_t end = all.find('\0', pos);
        args.push_back(all.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
#endif
}

void name_current_thread(const char* name) {
#if defined(__APPLE__)
    pthread_setname_np(name);
#else
    pthread_setname_np(pthread_self(), name);
#endif
}

bool start_named_thread(const char* name, std::function<void()> body) {
    try {
        // The thread captures the pointer, not the text, so the name must stay valid until the new
        // thread has used it; a string literal does.
        std::thread([name, body = std::move(body)] {
            name_current_thread(name);
            body();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool spawn(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::pair<std::string, std::string>>& extra_env) {
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // Comparing with the "=" included keeps an extra variable PATH from also replacing an
        // inherited PATHEXT.
        for (const auto& [name, value] : extra_env)
            if (entry.starts_with(name + "=")) replaced = true;
        if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [name, value] : extra_env) env_text.push_back(name + "=" + value);

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // These pointers lead into env_text, which must not change from here until posix_spawn
    // returns.
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0;
}

Hooks Hooks::real() {
    Hooks h;
    h.executable_path = [] { return process::executable_path(); };
    h.arguments = [] { return process::arguments(); };
    h.start = [](const std::string& program, const std::vector<std::string>& args, const Env& env) {
        return spawn(program, args, env);
    };
    h.exit = [](int status) { std::exit(status); };
    return h;
}

}  // namespace process
