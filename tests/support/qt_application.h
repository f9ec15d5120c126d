#pragma once
// One Qt application object for a whole test binary, of the kind its tests need: created on
// first use, on Qt's offscreen platform unless another is set, and never destroyed (Qt objects
// of later tests may still refer to it).

#include <QtGlobal>

#include <string>

namespace testing_support {

template <typename Application> Application& qt_application(const char* program_name) {
    static Application* app = [program_name] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static std::string name = program_name;
        static char* argv[] = {name.data(), nullptr};
        return new Application(argc, argv);
    }();
    return *app;
}

} // namespace testing_support
