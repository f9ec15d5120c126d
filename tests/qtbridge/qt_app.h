#pragma once
// One Qt application object for the whole test binary: on Qt's offscreen platform, created on
// first use and never destroyed (Qt objects of later tests may still refer to it).

#include "qt_application.h"

#include <QGuiApplication>

namespace qtbridge_test {

inline QGuiApplication& qt_app() {
    return testing_support::qt_application<QGuiApplication>("test_qtbridge");
}

} // namespace qtbridge_test
