#pragma once
// The stored verifier of the UI lock password ("/UI_LOCK/key").
//
// New verifiers are libsodium's Argon2id strings (crypto_pwhash_str: random 16-byte salt,
// parameters and hash in one "$argon2id$..." text). Verifiers written by earlier installations
// are Base64 of the password encrypted with AES-256-CBC under a key and IV derived from two
// fixed texts of the installation (LegacyUiPasswordTexts); they are still accepted, and
// needs_rehash() tells the caller to replace them.

#include <QByteArray>
#include <QString>

// The two fixed texts of the legacy form: SHA-256 of the first is the AES key, MD5 of the
// second the IV, both taken in the local 8-bit encoding.
struct LegacyUiPasswordTexts {
    static constexpr int kKeyTextLength = 25;
    static constexpr int kIvTextLength = 27;
    QString keyText;
    QString ivText;
    // Both present with their lengths; a legacy verifier is refused otherwise.
    bool usable() const {
        return keyText.size() == kKeyTextLength && ivText.size() == kIvTextLength;
    }
};

namespace ui_password {

// An Argon2id verifier of `password`; empty when the hash could not be computed.
QString make_verifier(const QString& password);

// Whether `password` matches `verifier` (either form). A verifier of neither form, or a
// legacy one without usable texts, matches nothing.
bool verify(const QString& password, const QString& verifier, const LegacyUiPasswordTexts& legacy);

// Whether `verifier` is not in the current form (a successful unlock then rewrites it).
bool needs_rehash(const QString& verifier);

// The legacy verifier of `password`: what earlier installations stored. Empty when the texts
// are not usable. Kept for tests and for checking an installation's texts.
QString make_legacy_verifier(const QString& password, const LegacyUiPasswordTexts& legacy);

} // namespace ui_password
