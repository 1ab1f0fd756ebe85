/*
 * Brings up the service frameworks in a fixed order: the class installers, key-press delivery, the
 * settings, and last the X11 side.
 */
#include "mac/standin/install.hpp"

#include "mac/standin/avcapture/capture.hpp"
#include "mac/standin/carbon/carbon.hpp"
#include "mac/standin/dispatch/dispatch.hpp"
#include "mac/standin/pasteboard/dragging.hpp"
#include "mac/standin/pasteboard/pasteboard.hpp"
#include "mac/standin/screencapturekit/sck.hpp"
#include "mac/standin/services_config.hpp"
#include "mac/standin/x11/mirror.hpp"

namespace standin {

void install_services() {
    dispatch::install_dispatch();
    pasteboard::install_pasteboard();
    pasteboard::install_bitmap_rep();
    pasteboard::install_dragging();
    avcapture::install_avcapture();
    sck::install_sck();
    carbon::deliver_presses_through_event_pump();
    apply_service_settings_from_environment();
    // The configuration is read here, after the environment's settings were applied, so that they
    // reach the X11 side.
    x11::follow_config(current_config());
}

}  // namespace standin
