#pragma once
// AES-256-CBC with the "ISO" padding rule of the legacy UI lock form: data whose length is not a
// multiple of 16 gets 0x80 and then zero bytes up to the next multiple; data of whole blocks
// gets nothing. Backed by OpenSSL's AES.

#include <QByteArray>

namespace legacy_cipher {

QByteArray iso_pad(const QByteArray& data);
// Cuts at the last non-zero byte when it is 0x80; otherwise the data stays as it is.
QByteArray iso_unpad(const QByteArray& data);

// Encrypts or decrypts whole blocks; the key must be 32 bytes and the IV 16, and decrypted
// data a multiple of 16 bytes: anything else gives an empty result.
QByteArray aes256_cbc_encrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv);
QByteArray aes256_cbc_decrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv);

} // namespace legacy_cipher
