/*
 * Makes and checks the UI-lock password verifiers. New verifiers are libsodium Argon2id strings at
 * the interactive limits. verify() picks the check by the "$argon2id$" prefix. Anything else is
 * treated as the legacy form: base64 of the password, padded and encrypted with AES-256-CBC under
 * a key and IV hashed from the installation texts. needs_rehash() reports true for every legacy
 * verifier and for any Argon2id one made with other limits, so a caller can replace it with
 * make_verifier()'s output.
 */
#include "uilock_password.h"

#include "legacy_cipher.h"

#include <QCryptographicHash>

#include <sodium.h>

#include <cstring>

namespace ui_password {
namespace {

const char kArgon2idPrefix[] = "$argon2id$";

bool sodium_ready() {
    // sodium_init() returns 0 or 1 on success and -1 on failure. The static keeps the first result
    // for every later call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Parameters of a verifier written now; a verifier carries its own, so raising them later still
// verifies old ones.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

struct LegacyKey {
    QByteArray key;
    QByteArray iv;
};

LegacyKey legacy_key(const LegacyUiPasswordTexts& legacy) {
    // SHA-256 gives the 32 bytes of an AES-256 key, and MD5 gives 16 bytes, the size of a CBC IV.
    return {QCryptographicHash::hash(legacy.keyText.toLocal8Bit(), QCryptographicHash::Sha256),
            QCryptographicHash::hash(legacy.ivText.toLocal8Bit(), QCryptographicHash::Md5)};
}

bool verify_legacy(const QString& password, const QString& verifier,
                   const LegacyUiPasswordTexts& legacy) {
    if (!legacy.usable())
        return false;
    // A verifier that is not strict base64 fails here and never reaches the cipher.
    const auto decoded = QByteArray::fromBase64Encoding(verifier.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return false;
    const LegacyKey k = legacy_key(legacy);
    QByteArray plain =
        legacy_cipher::iso_unpad(legacy_cipher::aes256_cbc_decrypt(*decoded, k.key, k.iv));
    // Anything from the first NUL on is dropped before the comparison.
    const int zero = plain.indexOf('\0');
    if (zero >= 0)
        plain.truncate(zero);
    // A wrong key decrypts to noise, which cannot equal a non-empty password.
    return !plain.isEmpty() && QString::fromLocal8Bit(plain) == password;
}

} // namespace

QString make_verifier(const QString& password) {
    if (!sodium_ready())
        return QString();
    const QByteArray bytes = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // crypto_pwhash_STRBYTES includes the terminating NUL that crypto_pwhash_str writes. On
    // failure the result is empty, which verify() never accepts.
    if (crypto_pwhash_str(out, bytes.constData(), static_cast<unsigned long long>(bytes.size()),
                          kOpsLimit, kMemLimit) != 0)
        return QString();
    return QString::fromLatin1(out);
}

bool verify(const QString& password, const QString& verifier, const LegacyUiPasswordTexts& legacy) {
    // An empty password never verifies, even against a legacy verifier.
    if (password.isEmpty() || verifier.isEmpty())
        return false;
    if (verifier.startsWith(QLatin1String(kArgon2idPrefix))) {
        if (!sodium_ready())
            return false;
        // Argon2id strings are ASCII, so the Latin-1 bytes are the stored string.
        const QByteArray stored = verifier.toLatin1();
        const QByteArray bytes = password.toUtf8();
        return crypto_pwhash_str_verify(stored.constData(), bytes.constData(),
                                        static_cast<unsigned long long>(bytes.size())) == 0;
    }
    return verify_legacy(password, verifier, legacy);
}

bool needs_rehash(const QString& verifier) {
    if (!verifier.startsWith(QLatin1String(kArgon2idPrefix)) || !sodium_ready())
        return true;
    const QByteArray stored = verifier.toLatin1();
    // The call returns 1 for other limits and -1 for a malformed string, and both count as needing
    // a rehash.
    return crypto_pwhash_str_needs_rehash(stored.constData(), kOpsLimit, kMemLimit) != 0;
}

QString make_legacy_verifier(const QString& password, const LegacyUiPasswordTexts& legacy) {
    if (!legacy.usable())
        return QString();
    const LegacyKey k = legacy_key(legacy);
    const QByteArray cipher = legacy_cipher::aes256_cbc_encrypt(
        legacy_cipher::iso_pad(password.toLocal8Bit()), k.key, k.iv);
    return QString::fromLatin1(cipher.toBase64());
}

} // namespace ui_password
