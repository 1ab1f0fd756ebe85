// A minimal ScreenCaptureKit: shareable content (the displays and windows of
// the window server), content filters, stream configurations and streams
// that deliver the compositor's picture of an area as BGRA frames on the
// output's queue at the configured rate. Offered only while the
// configuration says the framework is present; no system sound.
#pragma once

namespace standin::sck {

void install_sck();

}  // namespace standin::sck
