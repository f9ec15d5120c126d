#pragma once
// The three message boxes of the operator window: fail, success and warning. They differ only in
// their icon; each shows "\n<message>" with one OK button and returns when it is closed.
//
// They go through one presenter, so that tests can install a recorder and see what would have
// been shown without running a modal loop. The default presenter shows the modal boxes.

#include <QString>

enum class MsgBoxKind { Fail, Success, Warning };

class MsgBoxPresenter {
public:
    virtual ~MsgBoxPresenter() = default;
    // Shows the box and returns when the operator has closed it.
    virtual void show(MsgBoxKind kind, const QString& message) = 0;
};

// Installs `presenter` (not owned; null restores the modal boxes). GUI thread only.
void set_msgbox_presenter(MsgBoxPresenter* presenter);

void qmsgbox_fail(const QString& message);
void qmsgbox_success(const QString& message);
void qmsgbox_warning(const QString& message);

// Registers the boxes' own resource file ("qmsgbox"); harmless when it already is.
void qmsgbox_register_resources();

// The icon resource of a box kind (":/qmsgbox/image/...").
QString msgbox_icon_path(MsgBoxKind kind);
