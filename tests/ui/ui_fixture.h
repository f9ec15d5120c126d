#pragma once
// The operator window on virtual bridges: a demo workspace (written by kvlmp) as the working
// directory, the simulation installed as the backend, and helpers that wait on the window's
// signals with generous bounds.

// sim/bus.h first: it declares a member named like Qt's `emit` keyword macro.
#include "sim/bus.h"

#include "backend.h"
#include "enum_device.h"
#include "mainwindow.h"
#include "platform/services.h"
#include "platform/sim/backend.h"
#include "qfwupdate.h"
#include "qmsgbox.h"
#include "qt_application.h"
#include "test_paths.h"
#include "tool_arguments.h"
#include "ui_mainwindow.h"
#include "virtual_bus.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace ui_test {

// One application object for the whole binary, never destroyed.
inline QApplication& qt_app() {
    return testing_support::qt_application<QApplication>("kvlmptool");
}

// Records the message boxes the window would have shown.
class RecordingPresenter : public MsgBoxPresenter {
public:
    struct Shown {
        MsgBoxKind kind;
        QString text;
    };
    void show(MsgBoxKind kind, const QString& message) override {
        shown.push_back({kind, message});
    }
    std::vector<Shown> shown;
};

constexpr int kSearchTimeoutMs = 120000;
constexpr int kJobTimeoutMs = 300000;

class WindowTest : public ::testing::Test {
protected:
    WindowTest() {
        qt_app();
        set_msgbox_presenter(&boxes);
        previousDir_ = QDir::currentPath();
    }
    ~WindowTest() override {
        window.reset();
        backend.reset();
        emptyBus_.reset();
        set_msgbox_presenter(nullptr);
        QDir::setCurrent(previousDir_);
    }

    // The demo workspace as the working directory.
    void make_workspace() {
        ASSERT_TRUE(dir.isValid());
        const QString ws = dir.path() + QStringLiteral("/ws");
        QProcess kvlmp;
        kvlmp.setWorkingDirectory(dir.path());
        kvlmp.start(QString::fromStdString(kvl::test::program("kvlmp")),
                    {QStringLiteral("demo"), QStringLiteral("init"), ws});
        ASSERT_TRUE(kvlmp.waitForFinished(120000));
        ASSERT_EQ(kvlmp.exitCode(), 0) << kvlmp.readAllStandardError().toStdString();
        ASSERT_TRUE(QDir::setCurrent(ws));
    }

    // Virtual bridges of these chip models, kept in the workspace's "sim-devices".
    void start_bridges(const std::string& models,
                       sim::TimingProfileName timing = sim::TimingProfileName::Instant) {
        BackendOptions options;
        std::string error;
        options.simulate.enabled = true;
        options.simulate.timing = timing;
        ASSERT_TRUE(sim::parse_simulate_spec(models, &options.simulate.models, &error)) << error;
        options.simulate.state_dir =
            (QDir::currentPath() + QStringLiteral("/sim-devices")).toStdString();
        backend = start_backend(options, &error);
        ASSERT_TRUE(backend) << error;
    }

    // Virtual bridges as kvlmptool's command line asks for them: the options it takes, then the
    // backend they start.
    void start_bridges_from_command_line(const std::vector<std::string>& args) {
        QStringList arguments{QStringLiteral("kvlmptool")};
        for (const std::string& arg : args)
            arguments << QString::fromStdString(arg);
        BackendOptions options;
        std::string error;
        ASSERT_TRUE(read_simulate_arguments(arguments, &options.simulate, &error)) << error;
        backend = start_backend(options, &error);
        ASSERT_TRUE(backend) << error;
    }

    // A bus without any device (the simulation options need at least one).
    void start_empty_bus() { emptyBus_.emplace(); }

    // Opens the window and waits until the first search and the information queries have ended.
    void open_window() {
        window = std::make_unique<MainWindow>(QStringLiteral("kvlmptool"));
        window->show();
        wait_idle();
    }

    // F5: a new device search (which lists the file folders again), waited for.
    void search_again() {
        QSignalSpy ready(window->enum_controller(), &ENUM_DEVICE::diskList_isReady);
        QTest::keyClick(window.get(), Qt::Key_F5);
        ASSERT_TRUE(ready.count() > 0 || ready.wait(kSearchTimeoutMs));
        wait_idle();
    }

    void wait_idle() {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return window->current_device_list() && !window->Button_isLocked(); },
            kSearchTimeoutMs));
    }

    Ui::MainWindow& form() { return *window->form(); }
    QStandardItemModel& model() { return *window->status_model(); }

    // The status cells of the devices' rows, in list order.
    QString cell(std::size_t device, int column) {
        QStandardItem* item = cell_item(device, column);
        return item ? item->data(Qt::DisplayRole).toString() : QString();
    }
    // Null when no list is current (a search runs) or the device has no such cell.
    QStandardItem* cell_item(std::size_t device, int column) {
        Dlist::list* list = window->current_device_list();
        QStandardItem* item = nullptr;
        if (list && device < list->size())
            (*list)[device].userData(Dlist::UDK_STATUS_ITEM + column, item);
        return item;
    }

    QStringList selector_texts() {
        QStringList texts;
        for (int i = 0; i < form().device_select_comboBox->count(); ++i)
            texts << form().device_select_comboBox->itemText(i);
        return texts;
    }

    // Presses F6 and waits until the job has ended and the controls are free again.
    void run_job() {
        QSignalSpy finished(window->update_controller(), &QFwUpdate::send_qfwupdate_finished);
        QTest::keyClick(window.get(), Qt::Key_F6);
        ASSERT_TRUE(finished.count() > 0 || finished.wait(kJobTimeoutMs));
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !window->Button_isLocked(); }, kSearchTimeoutMs));
    }

    QTemporaryDir dir;
    RecordingPresenter boxes;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<MainWindow> window;

private:
    QString previousDir_;
    std::optional<testing_support::VirtualBus> emptyBus_;
};

} // namespace ui_test
