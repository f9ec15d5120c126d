#pragma once
// QUilock: the password window of the UI lock. It sets, removes and checks the supervisor's
// password, keeps its verifier in the group "UI_LOCK" of the tool's ini file, and asks the main
// window to lock or unlock the settings controls through send_UI_lock. A stored password locks
// the tool at every start.

#include "uilock_password.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <QWidget>

class QAction;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

class QUilock : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSetPassword = 0;
    static constexpr int kPageUnlock = 1;

    // The installation settings of the legacy verifier's texts, in the same ini file.
    static const char* const kLegacyKeyTextKey; // "/UI_LOCK_LEGACY/KeyText"
    static const char* const kLegacyIvTextKey;  // "/UI_LOCK_LEGACY/IvText"

    QUilock(QAction* lockAction, QAction* passwordAction, QString iniFile,
            QWidget* parent = nullptr);
    ~QUilock() override;

    // End of the main window's construction: texts, and the lock when a password is stored.
    void initialise();
    // The operator unchecked "UI Lock".
    void open_unlock_page();
    // "Edit UI Lock Password".
    void open_password_page();

    bool password_set();
    // Whether the serial-number field stays usable while locked ("serialnum" stored as 2).
    bool serial_enabled_while_locked();

    // The lock step: enables or disables `widgets` (widgets and menus below the window's
    // settings area and menu bar) and sets the lock action's text and check state.
    void apply_lock(const QList<QWidget*>& widgets, bool lock);

signals:
    void send_UI_lock(bool lock);

public slots:
    void on_password_lineEdit_returnPressed();
    void on_password_set_lineEdit_returnPressed();
    void on_password_confirm_lineEdit_returnPressed();
    void on_unlock_pushButton_clicked();
    void on_password_set_pushButton_clicked();
    void lock_fade_ou_effect() {}

private:
    void build_form();
    void load();
    void refresh_texts();
    LegacyUiPasswordTexts legacy_texts() const;
    bool store_verifier(const QString& verifier, int serialState);

    QAction* lockAction_;
    QAction* passwordAction_;
    QString iniFile_;
    const QString group_ = QStringLiteral("UI_LOCK");
    const QString keyPath_ = QStringLiteral("/UI_LOCK/key");
    const QString serialPath_ = QStringLiteral("/UI_LOCK/serialnum");
    QMap<QString, QVariant> values_;

    QStackedWidget* stack_ = nullptr;
    QLineEdit* setEdit_ = nullptr;
    QLineEdit* confirmEdit_ = nullptr;
    QListWidget* checkList_ = nullptr;
    QPushButton* setButton_ = nullptr;
    QLineEdit* unlockEdit_ = nullptr;
    QPushButton* unlockButton_ = nullptr;
};
