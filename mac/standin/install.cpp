#include "mac/standin/install.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace standin {

namespace media {
void install_avfoundation();
}

void install_all() {
#if defined(__GLIBC__)
    // Pictures of a large screen, 15 MB each at 2560x1440, change hands
    // between threads many times a second while recording. The platform's
    // allocator gives such blocks back to the system as they are freed;
    // glibc's, once the first is freed, keeps the later ones in its arenas,
    // which held some 55 MB beyond what a recording uses. Smaller blocks stay
    // in the arenas, where reusing them costs no page faults.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
#endif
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
