// One annotation of a picture, in picture pixels. A list of marks is painted
// in order, so a later mark lies on top of an earlier one. Marks are plain
// values: copying one copies its points, text or pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"

// The width in pixels of one line of text at a font size. Bounds, hit tests
// and text backgrounds measure with it; the editor's is
// `editor_render::measure_text`.
using MeasureFn = float (*)(std::string_view text, float size);

enum class StampKind : uint8_t {
    Check = 0,
    Cross = 1,
    Star = 2,
    Warning = 3,
    Arrow = 4,
    Question = 5,
    Info = 6,
    Heart = 7,
};
inline constexpr size_t stamp_kind_count = 8;

namespace stamp_kind {
// The word a stamp is stored under ("check", ...); empty for an unknown value.
std::string_view name(StampKind kind);
// The stamp picker's label ("Yes", ...); empty for an unknown value.
std::string_view label(StampKind kind);
// The kind stored under a word (exact, lower-case); 255 for any other word.
uint8_t from_name(std::string_view word);
}  // namespace stamp_kind

struct Mark {
    struct Arrow {
        float x1 = 0, y1 = 0;  // tail
        float x2 = 0, y2 = 0;  // tip
        float width = 0;
        Color color = 0;
        friend bool operator==(const Arrow&, const Arrow&) = default;
    };
    struct Line {
        float x1 = 0, y1 = 0;
        float x2 = 0, y2 = 0;
        float width = 0;
        Color color = 0;
        friend bool operator==(const Line&, const Line&) = default;
    };
    struct Box {
        std::optional<Color> fill;  // none: outline only
        Rect rect;
        float width = 0;
        Color color = 0;  // outline
        friend bool operator==(const Box&, const Box&) = default;
    };
    // The ellipse inscribed in `rect`.
    struct Ellipse {
        std::optional<Color> fill;
        Rect rect;
        float width = 0;
        Color color = 0;
        friend bool operator==(const Ellipse&, const Ellipse&) = default;
    };
    struct Pen {
        std::vector<Point> points;
        float width = 0;
        Color color = 0;
        friend bool operator==(const Pen&, const Pen&) = default;
    };
    // A highlighter stroke: multiplied onto the picture, square ends.
    struct Marker {
        std::vector<Point> points;
        float width = 0;
        Color color = 0;
        friend bool operator==(const Marker&, const Marker&) = default;
    };
    // Lines separated by "\n"; with a tail it is a callout pointing there.
    struct Text {
        std::string text;
        std::optional<Color> background;
        float x = 0, y = 0;  // top-left of the text box
        std::optional<Point> tail;
        float size = 0;  // font size in pixels
        Color color = 0;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Step {
        float x = 0, y = 0;  // centre
        uint32_t number = 0;
        float size = 0;  // circle radius
        Color color = 0;
        friend bool operator==(const Step&, const Step&) = default;
    };
    struct Stamp {
        float x = 0, y = 0;  // centre
        float size = 0;      // symbol radius
        Color color = 0;
        StampKind kind = StampKind::Check;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct Blur {
        Rect rect;
        uint32_t strength = 0;  // radius in picture pixels
        friend bool operator==(const Blur&, const Blur&) = default;
    };
    // Cells are block + 3 picture pixels wide.
    struct Pixelate {
        Rect rect;
        uint32_t block = 0;
        friend bool operator==(const Pixelate&, const Pixelate&) = default;
    };
    // Everything outside all spotlights is dimmed.
    struct Spotlight {
        Rect rect;
        friend bool operator==(const Spotlight&, const Spotlight&) = default;
    };
    // A round lens of diameter min(w, h) centred in `rect`.
    struct Magnify {
        Rect rect;
        uint32_t zoom = 0;  // 0 acts as 1
        friend bool operator==(const Magnify&, const Magnify&) = default;
    };
    // A pasted picture, scaled to fill `rect`.
    struct Image {
        ::Image image;
        Rect rect;
        friend bool operator==(const Image&, const Image&) = default;
    };

    // The alternatives in kind-number order.
    using Variant = std::variant<Arrow, Line, Box, Ellipse, Pen, Marker, Text, Step, Stamp, Blur, Pixelate,
                                 Spotlight, Magnify, Image>;
    enum class Kind : uint8_t {
        Arrow = 0,
        Line,
        Box,
        Ellipse,
        Pen,
        Marker,
        Text,
        Step,
        Stamp,
        Blur,
        Pixelate,
        Spotlight,
        Magnify,
        Image,
    };

    Variant data;

    Mark() : data(Arrow{}) {}
    template <class K>
        requires std::is_constructible_v<Variant, K&&>
    Mark(K&& k) : data(std::forward<K>(k)) {}

    Kind kind() const { return static_cast<Kind>(data.index()); }
    template <class K>
    bool is() const {
        return std::holds_alternative<K>(data);
    }
    template <class K>
    K* as() {
        return std::get_if<K>(&data);
    }
    template <class K>
    const K* as() const {
        return std::get_if<K>(&data);
    }

    // Same kind and every field equal; floats compare as numbers, so a NaN
    // coordinate makes a mark unequal even to its own copy.
    friend bool operator==(const Mark&, const Mark&) = default;
    static bool eq(const Mark& a, const Mark& b) { return a == b; }
    static Mark clone(const Mark& m) { return m; }

    // The integer bounding rectangle in picture pixels. Box-like kinds give
    // their rect as stored, also with a negative size. A callout's tail is
    // not included.
    static Rect bounds(const Mark& m, MeasureFn measure);
    // Whether (x, y) lies on the mark, within `tolerance` pixels.
    static bool hit_test(const Mark& m, MeasureFn measure, float x, float y, float tolerance);
    // Moves the mark in place; rects move by whole pixels (rounded offsets).
    static void translate(Mark& m, float dx, float dy);
};

// Builds one visitor out of several lambdas, for std::visit over marks.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Deduction from the lambdas, which not every compiler does for aggregates yet.
template <class... F>
Overload(F...) -> Overload<F...>;

namespace mark_text {
// Calls fn(piece) for every line of a text split at "\n"; an empty text or a
// trailing "\n" gives an empty last line. Returns the number of lines.
template <class F>
size_t for_each_line(std::string_view text, F&& fn) {
    size_t lines = 0;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        ++lines;
        if (nl == std::string_view::npos) {
            fn(text.substr(start));
            return lines;
        }
        fn(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// The width of the widest line and the number of lines.
struct Extent {
    float widest = 0;
    size_t lines = 0;
};
Extent measure(std::string_view text, float size, MeasureFn measure);
}  // namespace mark_text
