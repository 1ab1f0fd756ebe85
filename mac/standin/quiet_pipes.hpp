// The platform's sockets never raise SIGPIPE: a peer or a window server that
// went away is an error on the write, never the end of the process. The
// libraries the stand-in writes through (OpenSSL, Xlib) use plain write(), so
// the signal is ignored for the whole process before their first connection.
#pragma once

namespace standin {

void ignore_broken_pipes();

}  // namespace standin
