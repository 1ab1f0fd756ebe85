#include "mac/standin/install.hpp"

namespace standin {

void install_all() {
    // Foundation first: every other framework's classes derive from NSObject.
    install_foundation();
    install_appkit();
    install_network();
}

}  // namespace standin
