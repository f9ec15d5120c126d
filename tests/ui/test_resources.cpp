// Every resource the window, its selectors and its message boxes name is part of the build.

// ui_fixture.h first: it includes sim/bus.h before Qt defines `emit`.
#include "ui_fixture.h"

#include "dump.h"
#include "qmsgbox.h"
#include "quihelper.h"
#include "virtual_bus.h"

#include <QFile>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

namespace {

// Each path is checked only after one MainWindow has been built and destroyed, because building it
// is what makes the pictures available; the message box icons and the two style sheets are checked
// the same way.
TEST(Resources, EveryNamedPictureLoads) {
    // QPixmap cannot be built before the application object exists, so this call has to come
    // first.
    ui_test::qt_app();
    // The window registers its resources when it is first built.
    ui_test::RecordingPresenter boxes;
    // Any box the window raises while it is built goes into `boxes` and is never shown on screen;
    // the presenter is unset again once the window is gone.
    set_msgbox_presenter(&boxes);
    {
        // The empty temporary folder becomes the working directory, so any relative path the
        // window uses points into a folder that is thrown away afterwards.
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        {
            // Locals are destroyed in reverse order, so the window goes before the bus it was
            // built on, and both go before the old directory comes back.
            const testing_support::VirtualBus virtual_bus;
            MainWindow window(QStringLiteral("kvlmptool"));
        }
        QDir::setCurrent(previous);
    }
    set_msgbox_presenter(nullptr);

    const char* pictures[] = {
        ":/icon_src/flash_drive.ico",
        ":/icon_src/search32.png",
        ":/icon_src/folder24.png",
        ":/icon_src/up-arrow64.png",
        ":/icon_src/down-chevron32.png",
        ":/icon_src/up-chevron32.png",
        ":/icon_src/save32.png",
        "://icon_src/configure_file32.png",
        "://icon_src/binary_file32.png",
        "://icon_src/GDbinary_file32.png",
        "://icon_src/iso_file32.png",
        "://icon_src/preload_file32.png",
        ":/icon_src/led_file32.png",
        ":/icon/icon_src/Oskavel70.png",
        ":/icon/icon_src/flash-drive.png",
        ":/icon/icon_src/info32.png",
        ":/icon/icon_src/locked_64.png",
        ":/icon/icon_src/unlocked_64.png",
        ":/icon/icon_src/key64.png",
        ":/QTreeView/icon_src/treeview/border-expand.png",
        ":/QTreeView/icon_src/treeview/border-expand-more.png",
        ":/QTreeView/icon_src/treeview/border-collapse.png",
        ":/QTreeView/icon_src/treeview/border-collapse-more.png",
        ":/QTreeView/icon_src/treeview/border-line.png",
        ":/QTreeView/icon_src/treeview/border-more.png",
        ":/QTreeView/icon_src/treeview/border-end.png",
    };
    // Printing the path with a failure shows which resource is missing; the rest of the loop still
    // runs.
    for (const char* name : pictures)
        EXPECT_FALSE(QPixmap(QString::fromLatin1(name)).isNull()) << name;
    // The message box icons are registered by this call, separately from the window, so they are
    // loaded only after it.
    qmsgbox_register_resources();
    for (MsgBoxKind kind : {MsgBoxKind::Fail, MsgBoxKind::Success, MsgBoxKind::Warning}) {
        EXPECT_FALSE(QPixmap(msgbox_icon_path(kind)).isNull())
            << msgbox_icon_path(kind).toStdString();
    }
    // The style sheets of both platforms must be in the build, not just the one the current
    // platform applies.
    EXPECT_TRUE(QFile::exists(":/stylesheet/qss/stylesheet_win.qss"));
    EXPECT_TRUE(QFile::exists(":/stylesheet/qss/stylesheet_mac.qss"));

    QWidget widget;
    // The call must succeed and must also leave a style sheet on the widget; "Segoe UI" shows
    // which text was applied.
    EXPECT_TRUE(QUiHelper().apply_style_sheet(&widget));
    EXPECT_TRUE(widget.styleSheet().contains("Segoe UI"));
}

// Both sides are converted to one pixel format, so a check compares pixels and not the way two
// images happen to be stored.
QImage argb(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Checked actions show their second picture; the dump window's save button its own.
TEST(Resources, CheckedActionsAndTheSaveButtonShowTheirPictures) {
    ui_test::qt_app();
    ui_test::RecordingPresenter boxes;
    set_msgbox_presenter(&boxes);
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    {
        const testing_support::VirtualBus virtual_bus;
        MainWindow window(QStringLiteral("kvlmptool"));
        // For each action, `off` is the picture shown while it is unchecked and `on` the one shown
        // while it is checked.
        const struct {
            QAction* action;
            const char* off;
            const char* on;
        } cases[] = {
            {window.form()->actionMP_Analyse, ":/icon_src/down-chevron32.png",
             ":/icon_src/up-chevron32.png"},
            {window.form()->actionUI_Lock, ":/icon/icon_src/locked_64.png",
             ":/icon/icon_src/unlocked_64.png"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.on);
            const QPixmap on(QString::fromLatin1(c.on));
            const QPixmap off(QString::fromLatin1(c.off));
            ASSERT_FALSE(on.isNull());
            const QIcon icon = c.action->icon();
            // The icon is asked for at the file's own size, so a scaled copy cannot pass or fail
            // the pixel check for the wrong reason.
            EXPECT_EQ(argb(icon.pixmap(on.size(), QIcon::Normal, QIcon::On)), argb(on));
            EXPECT_EQ(argb(icon.pixmap(off.size(), QIcon::Normal, QIcon::Off)), argb(off));
        }
        // The button is found by object name inside the dump window, and the test stops here if it
        // is missing.
        const auto* save = window.dump_window()->findChild<QToolButton*>("SaveDump_toolButton");
        ASSERT_TRUE(save);
        const QPixmap picture(QStringLiteral(":/icon_src/save32.png"));
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(argb(save->icon().pixmap(picture.size())), argb(picture));
    }
    // This runs after the window has been destroyed at the end of the block above.
    QDir::setCurrent(previous);
    set_msgbox_presenter(nullptr);
}

// No window and no application object are needed: each call must reach the installed presenter in
// the order it was made, and an empty message is recorded as empty.
TEST(Resources, MessageBoxesReachTheInstalledPresenter) {
    ui_test::RecordingPresenter boxes;
    set_msgbox_presenter(&boxes);
    qmsgbox_fail("a");
    qmsgbox_success("b");
    qmsgbox_warning("");
    set_msgbox_presenter(nullptr);
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[0].kind, MsgBoxKind::Fail);
    EXPECT_EQ(boxes.shown[1].kind, MsgBoxKind::Success);
    EXPECT_EQ(boxes.shown[2].kind, MsgBoxKind::Warning);
    EXPECT_EQ(boxes.shown[2].text, "");
}

} // namespace
