#pragma once
// AccessToken: the secret a dashboard client must show when the server listens beyond this
// machine. Only a digest is kept; a presented token is digested the same way and compared in
// constant time, so neither its content nor its length shows in the answer's timing.
//
// Clients send "Authorization: Bearer <token>"; a browser, which cannot add that header to a
// page load, answers the server's Basic challenge with any user name and the token as password.

#include <QString>

#include <array>
#include <string>

class AccessToken {
public:
    static constexpr int kMinLength = 16;

    // Reads the token from `path`: its first line, surrounding white space removed. False with
    // the cause (file unreadable, empty, shorter than kMinLength); the token never appears in
    // a message.
    static bool load(const QString& path, AccessToken* token, QString* error);
    static AccessToken from_text(const std::string& secret);

    bool is_set() const { return set_; }
    // Whether an Authorization header value carries the token (Bearer, or Basic's password).
    bool authorizes(const std::string& authorization) const;

private:
    bool matches(const std::string& presented) const;

    std::array<unsigned char, 32> digest_{};
    bool set_ = false;
};
