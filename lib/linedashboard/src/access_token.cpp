/*
 * Turns a token file or text into a 32-byte libsodium generic-hash digest held by AccessToken,
 * then checks Authorization header values against it. load bounds and reads the file and hands the
 * trimmed line to from_text, which digests it and marks the token set. authorizes picks the scheme
 * with starts_with_word and takes either the Bearer text or the password after the first colon of
 * the decoded Basic pair. matches digests that text the same way and compares the two digests with
 * sodium_memcmp.
 */
#include "access_token.h"

#include <QFile>

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Anything larger is not a token file.
constexpr qint64 kMaxTokenFileSize = 4096;

// Unkeyed hash (null key, length 0). Both sides become 32 bytes, so the comparison costs the same
// whatever the presented length.
std::array<unsigned char, 32> digest_of(const std::string& text) {
    std::array<unsigned char, 32> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                       0);
    return digest;
}

// Matches the scheme without regard to letter case. The header must be longer than the scheme and
// have a space right after it, so "Bearer" alone or "Bearerx" is refused. Example: "bearer   abc"
// skips the run of spaces and gives rest "abc". A header ending in spaces gives an empty rest.
bool starts_with_word(const std::string& header, const char* scheme, std::string* rest) {
    const std::size_t n = std::char_traits<char>::length(scheme);
    if (header.size() <= n || header[n] != ' ')
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) !=
            std::tolower(static_cast<unsigned char>(scheme[i])))
            return false;
    }
    std::size_t start = n;
    while (start < header.size() && header[start] == ' ')
        ++start;
    *rest = header.substr(start);
    return true;
}

} // namespace

bool AccessToken::load(const QString& path, AccessToken* token, QString* error) {
    // Every libsodium call needs sodium_init first. A repeated call returns 1, which still passes
    // this check.
    if (sodium_init() < 0) {
        *error = QStringLiteral("libsodium could not be initialised");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the token file %1: %2").arg(path, file.errorString());
        return false;
    }
    // The size is checked before reading, so an oversized file is refused rather than truncated.
    if (file.size() > kMaxTokenFileSize) {
        *error = QStringLiteral("the token file %1 is larger than a token").arg(path);
        return false;
    }
    // Reads at most one line of the bounded size. trimmed() strips surrounding white space, the
    // newline included, and the length check counts bytes of what is left.
    const QByteArray firstLine = file.readLine(kMaxTokenFileSize + 1).trimmed();
    if (firstLine.size() < kMinLength) {
        *error = QStringLiteral("the token in %1 is shorter than %2 characters (make one with: "
                                "openssl rand -hex 32 > %1)")
                     .arg(path)
                     .arg(kMinLength);
        return false;
    }
    *token = from_text(firstLine.toStdString());
    return true;
}

AccessToken AccessToken::from_text(const std::string& secret) {
    AccessToken token;
    // A failed init leaves set_ false, so authorizes refuses every header.
    if (sodium_init() < 0)
        return token; // not set: nothing is authorised
    token.digest_ = digest_of(secret);
    token.set_ = true;
    return token;
}

bool AccessToken::matches(const std::string& presented) const {
    const std::array<unsigned char, 32> digest = digest_of(presented);
    return sodium_memcmp(digest.data(), digest_.data(), digest.size()) == 0;
}

bool AccessToken::authorizes(const std::string& authorization) const {
    if (!set_)
        return false;
    std::string rest;
    if (starts_with_word(authorization, "Bearer", &rest))
        return matches(rest);
    if (starts_with_word(authorization, "Basic", &rest)) {
        // A buffer as long as the text plus one is more than the decoded bytes can need.
        std::vector<unsigned char> decoded(rest.size() + 1);
        std::size_t length = 0;
        // Standard alphabet, no ignored characters: any space or other stray character inside the
        // base64 text makes decoding fail.
        if (sodium_base642bin(decoded.data(), decoded.size(), rest.data(), rest.size(), nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
            return false;
        const std::string pair(decoded.begin(), decoded.begin() + static_cast<long>(length));
        // Splits on the first colon. The user name before it is ignored, and the password may
        // itself hold colons.
        const std::size_t colon = pair.find(':');
        if (colon == std::string::npos)
            return false;
        const bool ok = matches(pair.substr(colon + 1));
        // Zeroes the decoded credentials before the result is returned.
        sodium_memzero(decoded.data(), decoded.size());
        return ok;
    }
    return false;
}
