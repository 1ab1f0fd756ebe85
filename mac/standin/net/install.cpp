/*
 * Single entry point that runs the net installers in fixed order.
 */
#include "mac/standin/install.hpp"
#include "mac/standin/net/net.hpp"

namespace standin {

void install_network() {
    net::install_blocks_with_state();
    net::install_url_session();
    net::install_workspace();
}

}  // namespace standin
