// ed25519::verify against OpenSSL. The first byte picks the shape of the input:
//  even: key (32 bytes), signature (64) and message (the rest) taken raw;
//  odd:  a seed (32 bytes), a byte position and an XOR mask, and the message:
//        OpenSSL signs the message, the mask is applied to key or signature.
// Where the key is a canonical point encoding both must agree; elsewhere ours refuses.
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/net/ed25519.hpp"

namespace {

bool openssl_verify(const ed25519::PublicKey& key, const uint8_t* msg, size_t len, const ed25519::Signature& sig) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(), msg, len) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

bool openssl_sign(const uint8_t* seed, const uint8_t* msg, size_t len, ed25519::PublicKey& key,
                  ed25519::Signature& sig) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
    if (!pkey) return false;
    size_t key_len = key.size(), sig_len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_PKEY_get_raw_public_key(pkey, key.data(), &key_len) == 1 &&
              EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestSign(ctx, sig.data(), &sig_len, msg, len) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool signed_by_openssl = (data[0] & 1) != 0;
    ++data;
    --size;
    uint8_t head[96] = {};
    std::memcpy(head, data, std::min<size_t>(size, 96));
    ed25519::PublicKey key{};
    ed25519::Signature sig{};
    const uint8_t* msg = nullptr;
    size_t msg_len = 0;
    if (signed_by_openssl) {
        msg = data + std::min<size_t>(size, 34);
        msg_len = size - std::min<size_t>(size, 34);
        if (!openssl_sign(head, msg, msg_len, key, sig)) return 0;
        if (!ed25519::verify(key, std::span(msg, msg_len), sig)) __builtin_trap();
        const size_t at = head[32] % 96;
        if (at < 32) {
            key[at] ^= head[33];
        } else {
            sig[at - 32] ^= head[33];
        }
    } else {
        std::memcpy(key.data(), head, 32);
        std::memcpy(sig.data(), head + 32, 64);
        msg = data + std::min<size_t>(size, 96);
        msg_len = size - std::min<size_t>(size, 96);
    }
    const bool ours = ed25519::verify(key, std::span(msg, msg_len), sig);
    if (ed25519::decode_point(key)) {
        if (ours != openssl_verify(key, msg, msg_len, sig)) __builtin_trap();
    } else if (ours) {
        __builtin_trap();
    }
    return 0;
}
