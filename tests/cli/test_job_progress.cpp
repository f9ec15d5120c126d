// The job's bars on a terminal: a station's reports are drawn together, and the last report
// of every device is on the screen when the job ends.

#include "job_progress.h"

#include "qt_application.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(JobProgress, ABurstOfReportsOnATerminalIsOneRedrawAndFinishDrawsTheLast) {
    testing_support::qt_application<QCoreApplication>("kvlmp");
    std::vector<QString> paths;
    for (int i = 1; i <= 64; ++i)
        paths.push_back(QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(i));
    std::ostringstream err;
    JobProgress progress(err, true, paths);
    // No event loop runs meanwhile: every report after the first falls in its interval.
    for (qint64 chunk = 1; chunk <= 100; ++chunk)
        for (const QString& path : paths)
            progress.on_progress(path, chunk, 100);
    for (const QString& path : paths)
        progress.on_state(path, "PASS");
    // The first report drew every bar once.
    EXPECT_EQ(count_of(err.str(), "\r\x1b[2K"), paths.size());
    progress.finish();
    const std::string text = err.str();
    EXPECT_EQ(count_of(text, "\r\x1b[2K"), 2 * paths.size());
    // The second drawing starts by moving up over the first.
    const std::size_t up = text.find("\x1b[64A");
    ASSERT_NE(up, std::string::npos);
    EXPECT_EQ(count_of(text.substr(up), "100% PASS"), paths.size());
    // The first drawing showed the first report: one bar at 1 %, the others not yet begun.
    EXPECT_EQ(count_of(text.substr(0, up), "] 1% "), 1u);
    EXPECT_EQ(count_of(text.substr(0, up), "] 0% "), paths.size() - 1);
}

} // namespace
