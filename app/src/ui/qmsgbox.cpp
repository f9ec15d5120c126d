/*
 * Sends the three message-box kinds through a single presenter: the one installed with
 * set_msgbox_presenter or, when none is installed, a function-local modal presenter. The modal
 * presenter builds a QMessageBox with the kind's icon from the qmsgbox resource and blocks in exec
 * until the box is closed. The installed pointer lives in a function-local static, so it exists
 * before its first use.
 */
#include "qmsgbox.h"

#include <QMessageBox>
#include <QPixmap>

// Outside any namespace: Q_INIT_RESOURCE names a function of the global namespace.
void qmsgbox_register_resources() {
    Q_INIT_RESOURCE(qmsgbox);
}

namespace {

class ModalPresenter : public MsgBoxPresenter {
public:
    void show(MsgBoxKind kind, const QString& message) override {
        // The resource is registered on each show, so the icon paths resolve even when nothing
        // registered it earlier.
        qmsgbox_register_resources();
        QMessageBox box;
        box.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                           Qt::WindowCloseButtonHint);
        box.setIconPixmap(QPixmap(msgbox_icon_path(kind)));
        box.setText(QStringLiteral("\n") + message);
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    }
};

MsgBoxPresenter*& current_presenter() {
    static MsgBoxPresenter* presenter = nullptr;
    return presenter;
}

void present(MsgBoxKind kind, const QString& message) {
    static ModalPresenter modal;
    MsgBoxPresenter* presenter = current_presenter();
    (presenter ? presenter : &modal)->show(kind, message);
}

} // namespace

void set_msgbox_presenter(MsgBoxPresenter* presenter) {
    current_presenter() = presenter;
}

void qmsgbox_fail(const QString& message) {
    present(MsgBoxKind::Fail, message);
}
void qmsgbox_success(const QString& message) {
    present(MsgBoxKind::Success, message);
}
void qmsgbox_warning(const QString& message) {
    present(MsgBoxKind::Warning, message);
}

QString msgbox_icon_path(MsgBoxKind kind) {
    switch (kind) {
    case MsgBoxKind::Fail:
        return QStringLiteral(":/qmsgbox/image/Fail_icon.png");
    case MsgBoxKind::Success:
        return QStringLiteral(":/qmsgbox/image/Success_icon.png");
    case MsgBoxKind::Warning:
        // Warning falls through to the return after the switch, which also serves any value
        // outside the enum.
        break;
    }
    return QStringLiteral(":/qmsgbox/image/Warning_icon.png");
}
