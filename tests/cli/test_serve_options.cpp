// The arguments of kvlmp serve: the address forms, the defaults and the refusals.

#include "serve_options.h"

#include <gtest/gtest.h>

namespace {

// Each case runs the parser on a fresh ServeOptions, so nothing carries over from an earlier case.
TEST(ServeOptions, AddressesTokenAndRefusals) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string host;
        int port;
        std::string token;
    };
    const std::vector<Case> cases = {
        {{"sqlite:line.sqlite"}, true, "127.0.0.1", 8080, ""},
        {{"sqlite:l", "--listen", "0.0.0.0:9000", "--token-file", "t"}, true, "0.0.0.0", 9000, "t"},
        {{"sqlite:l", "--listen=[::1]:0"}, true, "::1", 0, ""},
        {{"--token-file=/etc/kvl.token", "postgresql://r@h/db"},
         true,
         "127.0.0.1",
         8080,
         "/etc/kvl.token"},
        {{}, false, "", 0, ""},
        {{"sqlite:l", "--listen"}, false, "", 0, ""},
        {{"sqlite:l", "--listen", "8080"}, false, "", 0, ""},
        {{"sqlite:l", "--listen", "::1:8080"}, false, "", 0, ""},
        {{"sqlite:l", "--listen", "host:65536"}, false, "", 0, ""},
        {{"sqlite:l", "--listen", "host:-1"}, false, "", 0, ""},
        {{"sqlite:l", "--listen", "host:123456789012"}, false, "", 0, ""},
        {{"sqlite:l", "--token-file="}, false, "", 0, ""},
        {{"sqlite:l", "--port", "1"}, false, "", 0, ""},
        {{"sqlite:l", "sqlite:m"}, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        ServeOptions options;
        std::string error;
        // joined holds the arguments separated by spaces, so a failing check names its case.
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        // An ASSERT inside the loop ends the whole test at the first case whose outcome differs,
        // since the field checks would mean nothing after that.
        ASSERT_EQ(parse_serve_options(c.args, &options, &error), c.ok) << joined << error;
        if (!c.ok) {
            // Every refusal must also explain itself in error.
            EXPECT_FALSE(error.empty()) << joined;
            continue;
        }
        EXPECT_EQ(options.host, c.host) << joined;
        EXPECT_EQ(options.port, c.port) << joined;
        EXPECT_EQ(options.token_file, c.token) << joined;
    }
}

} // namespace
