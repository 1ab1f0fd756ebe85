#include "mac/standin/install.hpp"

#include "mac/standin/avcapture/capture.hpp"
#include "mac/standin/dispatch/dispatch.hpp"
#include "mac/standin/pasteboard/pasteboard.hpp"

namespace standin {

void install_services() {
    dispatch::install_dispatch();
    pasteboard::install_pasteboard();
    pasteboard::install_bitmap_rep();
    avcapture::install_avcapture();
}

}  // namespace standin
