// The text of a library item's name or title: held in the item itself up to
// 30 bytes, which every name the program gives ("{id}.png", "{id}.mp4") and
// most titles fit, and on the heap beyond that. A library of a hundred
// thousand items then loads without a heap block per name, and drops without
// freeing one. A value like std::string: copies are deep, nothing points into
// other storage, so an item outlives the library it came from.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include <fmt/core.h>

class ItemText {
public:
    static constexpr size_t kInline = 30;

    ItemText() noexcept { set_inline_size(0); }
    [[gnu::always_inline]] ItemText(std::string_view text) { assign_new(text); }  // NOLINT: a text converts as a std::string does
    ItemText(const char* text) : ItemText(std::string_view(text)) {}
    ItemText(const std::string& text) : ItemText(std::string_view(text)) {}
    ItemText(const ItemText& other) { assign_new(other.view()); }
    ItemText(ItemText&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.set_inline_size(0);
    }
    ~ItemText() { release(); }

    ItemText& operator=(const ItemText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    ItemText& operator=(ItemText&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.set_inline_size(0);
        }
        return *this;
    }
    ItemText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    ItemText& operator=(const char* text) { return *this = std::string_view(text); }
    ItemText& operator=(const std::string& text) { return *this = std::string_view(text); }

    const char* data() const noexcept { return on_heap() ? heap_pointer() : bytes_; }
    // Always followed by a zero byte.
    const char* c_str() const noexcept { return data(); }
    size_t size() const noexcept { return on_heap() ? heap_size() : static_cast<unsigned char>(bytes_[kTag]); }
    bool empty() const noexcept { return size() == 0; }
    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: read wherever a text is
    std::string str() const { return std::string(view()); }

    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool starts_with(char c) const noexcept { return view().starts_with(c); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }

    // Compared with any text (another ItemText, a std::string, a literal, a
    // view) as views. One template takes every kind exactly, so that neither
    // argument order needs a conversion the other does not.
    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    friend bool operator==(const ItemText& a, const T& b) noexcept {
        return a.view() == std::string_view(b);
    }
    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    friend auto operator<=>(const ItemText& a, const T& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    // The item's file in its folder, as with a std::string name.
    friend std::filesystem::path operator/(const std::filesystem::path& folder, const ItemText& name) {
        return folder / name.view();
    }

private:
    // bytes_[kTag] is the inline length, or kHeap when the text is on the heap
    // (its pointer and length then at the start of bytes_).
    static constexpr size_t kTag = kInline + 1;
    static constexpr unsigned char kHeap = 0xFF;

    bool on_heap() const noexcept { return static_cast<unsigned char>(bytes_[kTag]) == kHeap; }
    char* heap_pointer() const noexcept {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    size_t heap_size() const noexcept {
        size_t n;
        std::memcpy(&n, bytes_ + sizeof(char*), sizeof n);
        return n;
    }
    void set_inline_size(size_t n) noexcept {
        bytes_[n] = '\0';
        bytes_[kTag] = static_cast<char>(n);
    }
    void release() noexcept {
        if (on_heap()) delete[] heap_pointer();
    }
    // n bytes (at most 32) as two fixed-size copies that overlap, not a call
    // for a copy of any length: loading a library copies a name per item.
    static void copy_short(char* to, const char* from, size_t n) noexcept {
        if (n >= 16) {
            std::memcpy(to, from, 16);
            std::memcpy(to + n - 16, from + n - 16, 16);
        } else if (n >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    // Into storage that holds nothing. The short case is built where the
    // item is, without a call.
    [[gnu::always_inline]] void assign_new(std::string_view text) {
        if (text.size() <= kInline) {
            copy_short(bytes_, text.data(), text.size());
            set_inline_size(text.size());
            return;
        }
        assign_heap(text);
    }
    [[gnu::noinline]] void assign_heap(std::string_view text) {
        char* p = new char[text.size() + 1];
        std::memcpy(p, text.data(), text.size());
        p[text.size()] = '\0';
        const size_t n = text.size();
        std::memcpy(bytes_, &p, sizeof p);
        std::memcpy(bytes_ + sizeof p, &n, sizeof n);
        bytes_[kTag] = static_cast<char>(kHeap);
    }
    void assign(std::string_view text) {
        // The text may be this one's own: it is copied before the old storage goes.
        ItemText fresh(text);
        *this = std::move(fresh);
    }

    alignas(8) char bytes_[kTag + 1];
};

static_assert(sizeof(ItemText) == 32);

std::ostream& operator<<(std::ostream& out, const ItemText& text);

template <>
struct fmt::formatter<ItemText> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const ItemText& text, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(text.view(), ctx);
    }
};
