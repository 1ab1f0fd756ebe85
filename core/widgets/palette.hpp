// The colours every window is painted in: one light and one dark set, chosen
// per repaint from the Theme setting and the system appearance.
#pragma once

#include "core/base/geom.hpp"
#include "core/widgets/theme.hpp"

struct Palette {
    Color background;       // window background; screens are cleared to it
    Color panel;            // title bar, bars, cards, recording bar
    Color control;          // button background
    Color control_hover;    // hovered control
    Color control_pressed;  // pressed control
    Color border;           // lines and outlines
    Color text;             // main text and glyphs
    Color text_secondary;   // secondary text, window title
    Color text_dim;         // dim and disabled text
    Color accent;           // primary buttons
    Color accent_hover;     // accent when hovered or pressed
    Color accent_soft;      // selected background
    Color on_accent;        // text on the accent
    Color alert;            // destructive labels, hovered close button
    Color record;           // recording dot
    Color shadow;           // soft shadows of toasts, tips, cards, large buttons
    Color dim;              // translucent dimming
    Color danger;           // background of danger buttons
    Color near_black;
    Color neutral;
    Color badge;            // badges over pictures
    Color card_shadow;      // shadow of cards
    Color white;            // overlay selection frame and handle centres
    Color handle_ring;      // rings of the overlay's selection handles
    bool dark;              // which set this is

    static const Palette kLight;
    static const Palette kDark;

    // Light for Light, dark for Dark, and for Auto whatever the system shows.
    static Palette for_theme(Theme theme, bool system_dark);
};
