// The update feed's readers of text from the network: a whole feed message as
// received, a manifest signed here with the feed's test key so that the shape
// checks behind the signature are reached, the "update.feed" file, the
// download link and the share service's answers.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/share.hpp"
#include "core/net/update_feed.hpp"

namespace {

struct Key {
    ed25519::PublicKey public_key{};
    EVP_PKEY* pkey = nullptr;
    Key() {
        const uint8_t seed[32] = {7};
        pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
        size_t len = public_key.size();
        EVP_PKEY_get_raw_public_key(pkey, public_key.data(), &len);
    }
    std::string signature_hex(std::string_view message) const {
        uint8_t sig[64];
        size_t len = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const uint8_t*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (const uint8_t b : sig) {
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        }
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Key key;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)update::read_feed_message(text, key.public_key);
    if (size < 4096) {
        const auto m = update::read_feed_message(key.signature_hex(text) + "\n" + std::string(text), key.public_key);
        if (m && m->url.rfind("https://", 0) != 0) __builtin_trap();
    }
    (void)update::parse_feed_file(text);
    (void)update::download_link(text);
    if (const auto answer = share::parse_answer({data, size})) (void)share::response_id(*answer);
    return 0;
}
