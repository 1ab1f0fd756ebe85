// The editor's paste command, fed from the App's copied marks and the clipboard.
#pragma once

struct App;
class Platform;

namespace editor {

// The app's copied marks again when the clipboard holds no other picture of
// their size, otherwise the clipboard picture centred in the paste area.
void paste(App& app, Platform& platform);

}  // namespace editor
