// The stand-in frameworks, each of which defines its classes in one function.
#pragma once

namespace standin {

// Runs every installer below once, in order, before the first lookup.
void install_all();

void install_foundation();
void install_appkit();
// URL loading (Foundation), NSWorkspace's links (AppKit) and the system tools.
void install_network();
void install_coregraphics();
void install_vision();
// The pasteboard, dispatch queues, hot keys and capture devices.
void install_services();

}  // namespace standin
