#pragma once
// One Qt application object for the whole test binary: on Qt's offscreen platform, created on
// first use and never destroyed (Qt objects of later tests may still refer to it).

#include <QGuiApplication>

namespace qtbridge_test {

inline QGuiApplication& qt_app() {
    static QGuiApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_qtbridge";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

} // namespace qtbridge_test
