/*
 * Pads data with the 0x80-then-zeros rule and runs AES-256-CBC over whole blocks through OpenSSL's
 * EVP interface. iso_pad and iso_unpad work on plain bytes only. Both cipher functions go through
 * run, which checks the sizes, turns OpenSSL's own padding off and returns an empty array on any
 * failure, so callers pad before encrypting and unpad after decrypting.
 */
#include "legacy_cipher.h"

#include <openssl/evp.h>

#include <memory>

namespace legacy_cipher {
namespace {

constexpr int kBlock = 16;

// Empty data passes these checks and gives an empty array, the same result as a failure.
QByteArray run(const QByteArray& data, const QByteArray& key, const QByteArray& iv, bool encrypt) {
    if (key.size() != 32 || iv.size() != kBlock || data.size() % kBlock != 0)
        return QByteArray();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (!ctx)
        return QByteArray();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return QByteArray();
    // The padding is the caller's.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One block of room beyond the input for what update and final may write; with padding off,
    // the result is exactly data.size().
    QByteArray out(data.size() + kBlock, '\0');
    int written = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &written,
                         reinterpret_cast<const unsigned char*>(data.constData()),
                         data.size()) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + written, &tail) != 1)
        return QByteArray();
    out.resize(written + tail);
    return out;
}

} // namespace

QByteArray iso_pad(const QByteArray& data) {
    QByteArray out = data;
    // Whole blocks get nothing, so 32 bytes stay 32; 20 bytes get 0x80 and 11 zeros, making 32.
    if (out.size() % kBlock == 0)
        return out;
    out.append(char(0x80));
    while (out.size() % kBlock != 0)
        out.append('\0');
    return out;
}

QByteArray iso_unpad(const QByteArray& data) {
    int last = data.size() - 1;
    // Skips trailing zeros from the end; empty or all-zero data leaves last at -1 and comes back
    // unchanged.
    while (last >= 0 && data.at(last) == '\0')
        --last;
    if (last >= 0 && static_cast<unsigned char>(data.at(last)) == 0x80)
        return data.left(last);
    return data;
}

QByteArray aes256_cbc_encrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv) {
    return run(data, key, iv, true);
}

QByteArray aes256_cbc_decrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv) {
    return run(data, key, iv, false);
}

} // namespace legacy_cipher
