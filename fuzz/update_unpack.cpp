// The downloaded update archive as the feed unpacks it: the input is the
// archive, unpacked by the shell's client into a fresh folder. Whatever the
// archive holds (absolute names, "..", links and then files through them),
// nothing lands outside that folder; a bundle it brings is then checked as
// the feed checks one before staging it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/driver/scratch.hpp"
#include "mac/net/net_client.hpp"
#include "mac/platform/objc.hpp"

namespace {

namespace fs = std::filesystem;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::Scratch scratch("unpack");
    const fs::path run = scratch.path() / "run";
    std::error_code ec;
    fs::remove_all(run, ec);
    // The archive sits beside the folder it unpacks into, as the feed's
    // download does, with a folder beside both that must stay empty.
    const fs::path archive = scratch.write("run/Vorlanta.app.download", std::span(data, size));
    const fs::path unpack = run / "Vorlanta.app.unpack";
    const fs::path beside = run / "beside";
    fs::create_directories(unpack);
    fs::create_directories(beside);

    const objc::AutoreleasePool pool;
    mac_net::MacNetClient net;
    if (net.unpack_archive(archive.string(), unpack.string()) && fs::is_directory(unpack / "Vorlanta.app"))
        (void)net.verify_app((unpack / "Vorlanta.app").string());

    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(run, ec)) {
        (void)entry;
        ++entries;
    }
    if (entries != 3 || !fs::is_empty(beside)) std::abort();
    if (fs::exists(scratch.path() / "escaped") || fs::exists("/tmp/escaped")) std::abort();
    return 0;
}
