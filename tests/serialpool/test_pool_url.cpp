// Pool URLs: the forms a station accepts, and a password never accepted or repeated.

#include "pool_url.h"

#include <gtest/gtest.h>

namespace {

TEST(PoolUrl, AcceptedForms) {
    struct Case {
        const char* text;
        PoolUrl::Kind kind;
        const char *path, *host;
        int port;
        const char *db, *user, *display;
    };
    // In the fourth case the host and port come from the query parameters, so host is the socket
    // directory "/tmp/pg" and port is 5433. In the last case the authority is empty, so host and
    // user stay empty.
    const Case cases[] = {
        {"sqlite:line/pool.sqlite", PoolUrl::Kind::Sqlite, "line/pool.sqlite", "", -1, "", "",
         "sqlite:line/pool.sqlite"},
        {"postgresql://mp@db.factory/line1", PoolUrl::Kind::Postgresql, "", "db.factory", -1,
         "line1", "mp", "postgresql://mp@db.factory/line1"},
        {"postgres://mp@10.0.0.5:6543/line1", PoolUrl::Kind::Postgresql, "", "10.0.0.5", 6543,
         "line1", "mp", "postgresql://mp@10.0.0.5:6543/line1"},
        {"postgresql://kvl@/postgres?host=/tmp/pg&port=5433", PoolUrl::Kind::Postgresql, "",
         "/tmp/pg", 5433, "postgres", "kvl", "postgresql://kvl@/postgres?host=/tmp/pg&port=5433"},
        {"postgresql:///line", PoolUrl::Kind::Postgresql, "", "", -1, "line", "",
         "postgresql:///line"},
    };
    for (const Case& c : cases) {
        PoolUrl url;
        QString error;
        // ASSERT ends the test at the first text that fails to parse, so no later cases are
        // checked after it.
        ASSERT_TRUE(PoolUrl::parse(c.text, &url, &error)) << c.text << ": " << error.toStdString();
        EXPECT_EQ(url.kind, c.kind) << c.text;
        EXPECT_EQ(url.sqlite_path, c.path) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.database, c.db) << c.text;
        EXPECT_EQ(url.user, c.user) << c.text;
        EXPECT_EQ(url.display(), c.display) << c.text;
    }
}

// Each text must fail to parse, with an error that holds the given phrase. The first two hold a
// password, once in the authority and once as a query parameter.
TEST(PoolUrl, RefusedForms) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"postgresql://mp:s3cret@db/line1", "must not hold a password"},
        {"postgresql://mp@db/line1?password=s3cret", "must not hold a password"},
        {"postgresql://mp@db/", "names no database"},
        {"postgresql://mp@db:99999/line", "invalid port"},
        {"postgresql://mp@db/line?sslmode=disable&x=1", "unknown parameter"},
        {"sqlite:", "names no file"},
        {"mysql://db/line", "must start with"},
    };
    for (const Case& c : cases) {
        PoolUrl url;
        QString error;
        EXPECT_FALSE(PoolUrl::parse(c.text, &url, &error)) << c.text;
        EXPECT_TRUE(error.contains(c.says)) << c.text << ": " << error.toStdString();
        // This is checked for every case: the error text never repeats the password.
        EXPECT_FALSE(error.contains("s3cret")) << error.toStdString();
    }
}

} // namespace
