#include "mac/standin/install.hpp"

namespace standin {

namespace media {
void install_avfoundation();
}

void install_all() {
    // Foundation first: every other framework's classes derive from NSObject.
    install_foundation();
    install_network();
    install_appkit();
    media::install_avfoundation();
    install_coregraphics();
    install_vision();
    install_services();
}

}  // namespace standin
