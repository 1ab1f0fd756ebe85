/*
 * Keeps the enabled state of symbolic hot keys in a text file and supplies the two CGS functions
 * that read and change it. Each call reads the file afresh under one mutex, so a change made by
 * another process is seen at the next call. The presence flag decides only whether the lookup by
 * name hands out the functions; a pointer obtained earlier keeps working after the flag is
 * cleared.
 */
#include "mac/standin/skylight/skylight.hpp"

#include "mac/standin/state/folder.hpp"

#include <atomic>
#include <charconv>
#include <mutex>
#include <string>

namespace standin::skylight {
namespace {

std::atomic<bool> framework_present{false};
// Taken by the callers of read_table and write_table, not by those two, since the mutex is not
// recursive.
std::mutex file_lock;

// With no state folder the path is empty: reading then gives an empty table and writing fails.
std::filesystem::path table_file() {
    const auto dir = state_dir();
    return dir ? *dir / "symbolic-hotkeys" : std::filesystem::path();
}

// Lines of "number enabled" (1 or 0); lines that are not are passed over.
std::map<CGSSymbolicHotKey, bool> read_table() {
    std::map<CGSSymbolicHotKey, bool> out;
    const auto bytes = read_whole_file(table_file());
    if (!bytes) return out;
    const std::string text(bytes->begin(), bytes->end());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        // A last line without a newline still counts; pos then passes the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        const auto blank = line.find(' ');
        if (blank == std::string_view::npos) continue;
        CGSSymbolicHotKey key = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + blank, key);
        if (ec != std::errc() || ptr != line.data() + blank) continue;
        const std::string_view flag = line.substr(blank + 1);
        // When a key appears twice, the later line wins.
        if (flag == "1" || flag == "0") out[key] = flag == "1";
    }
    return out;
}

bool write_table(const std::map<CGSSymbolicHotKey, bool>& table) {
    std::string text;
    for (const auto& [key, enabled] : table) text += std::to_string(key) + (enabled ? " 1\n" : " 0\n");
    return write_file_atomically(table_file(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace

void set_present(bool present) { framework_present.store(present); }
bool present() { return framework_present.load(); }

std::map<CGSSymbolicHotKey, bool> states() {
    std::lock_guard guard(file_lock);
    return read_table();
}

}  // namespace standin::skylight

extern "C" {

bool CGSIsSymbolicHotKeyEnabled(CGSSymbolicHotKey key) {
    std::lock_guard guard(standin::skylight::file_lock);
    const auto table = standin::skylight::read_table();
    const auto it = table.find(key);
    // A key without an entry counts as enabled, so a missing or unreadable file means all are on.
    return it == table.end() || it->second;
}

// 1000 (kCGErrorFailure) when the table cannot be written.
CGError CGSSetSymbolicHotKeyEnabled(CGSSymbolicHotKey key, bool enabled) {
    // Held over both the read and the write, so two threads changing different keys do not lose
    // one another's change.
    std::lock_guard guard(standin::skylight::file_lock);
    auto table = standin::skylight::read_table();
    table[key] = enabled;
    return standin::skylight::write_table(table) ? 0 : 1000;
}

}  // extern "C"

namespace standin::skylight {

void* symbol(std::string_view name) {
    if (!present()) return nullptr;
    if (name == kCGSIsSymbolicHotKeyEnabledName) return reinterpret_cast<void*>(&CGSIsSymbolicHotKeyEnabled);
    if (name == kCGSSetSymbolicHotKeyEnabledName) return reinterpret_cast<void*>(&CGSSetSymbolicHotKeyEnabled);
    return nullptr;
}

}  // namespace standin::skylight
