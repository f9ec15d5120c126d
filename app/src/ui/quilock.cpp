/*
 * Runs the UI lock window, a two-page stack: page 0 sets or removes the password and page 1
 * unlocks. The verifier and the serial checkbox state are kept in the INI file under group_, at
 * keyPath_ and serialPath_. load copies them into values_, and password_set and
 * serial_enabled_while_locked reload before answering, so the file rather than the cache decides.
 * Success on either page emits send_UI_lock and closes the window, and refresh_texts relabels the
 * controls for the new state.
 */
#include "quilock.h"

#include "form_widgets.h"
#include "qmsgbox.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>

#include <utility>

// INI keys read by legacy_texts and passed to ui_password::verify along with the stored verifier.
const char* const QUilock::kLegacyKeyTextKey = "/UI_LOCK_LEGACY/KeyText";
const char* const QUilock::kLegacyIvTextKey = "/UI_LOCK_LEGACY/IvText";

namespace {

const char kLockActionName[] = "actionUI_Lock";
const char kPasswordActionName[] = "actionEdit_UILock_Password";

// A masked entry with a minimum width, shared by all three password boxes.
QLineEdit* password_edit(const char* name, QWidget* parent) {
    QLineEdit* edit = named_line_edit(name, parent);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(180);
    return edit;
}

QLabel* field_label(const char* name, const QString& text, QWidget* parent) {
    QLabel* label = named_label(name, text, parent);
    label->setMinimumWidth(50);
    return label;
}

// apply_lock keeps these two actions enabled whatever the lock state, so the password dialog stays
// reachable while locked.
bool is_lock_action(const QString& name) {
    return name == QLatin1String(kLockActionName) || name == QLatin1String(kPasswordActionName);
}

} // namespace

QUilock::QUilock(QAction* lockAction, QAction* passwordAction, QString iniFile, QWidget* parent)
    : QWidget(parent), lockAction_(lockAction), passwordAction_(passwordAction),
      iniFile_(std::move(iniFile)) {
    setObjectName(QStringLiteral("QUilock"));
    build_form();
    QMetaObject::connectSlotsByName(this);
}

QUilock::~QUilock() = default;

void QUilock::build_form() {
    setWindowTitle(tr("UILock"));
    resize(307, 187);
    setWindowIcon(QIcon(QStringLiteral(":/icon_src/flash_drive.ico")));
    setStyleSheet(QStringLiteral("font: 9pt \"Segoe UI\";"));

    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("stackedWidget"));
    auto* outer = new QHBoxLayout(this);
    outer->addWidget(stack_);

    auto* page0 = new QWidget(stack_);
    page0->setObjectName(QStringLiteral("page_0"));
    auto* grid0 = new QGridLayout(page0);
    setEdit_ = password_edit("password_set_lineEdit", page0);
    add_labelled_field(grid0, 0, 0, field_label("password_set_label", tr("Password"), page0),
                       setEdit_);
    confirmEdit_ = password_edit("password_confirm_lineEdit", page0);
    add_labelled_field(grid0, 1, 0, field_label("password_confirm_label", tr("Confirm"), page0),
                       confirmEdit_);
    checkList_ = new QListWidget(page0);
    checkList_->setObjectName(QStringLiteral("check_listWidget"));
    checkList_->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    auto* serialItem = new QListWidgetItem(tr("Enable \"Serial Num\""), checkList_);
    serialItem->setFlags(serialItem->flags() | Qt::ItemIsUserCheckable);
    serialItem->setCheckState(Qt::Unchecked);
    grid0->addWidget(checkList_, 2, 0, 1, 2);
    setButton_ = new QPushButton(tr("Set Password"), page0);
    setButton_->setObjectName(QStringLiteral("password_set_pushButton"));
    setButton_->setShortcut(QKeySequence(QStringLiteral("Return")));
    grid0->addWidget(setButton_, 3, 1);
    stack_->addWidget(page0);

    auto* page1 = new QWidget(stack_);
    page1->setObjectName(QStringLiteral("page_1"));
    auto* grid1 = new QGridLayout(page1);
    unlockEdit_ = password_edit("password_lineEdit", page1);
    add_labelled_field(grid1, 0, 0, field_label("label_4", tr("Password"), page1), unlockEdit_);
    unlockButton_ = new QPushButton(tr("Unlock"), page1);
    unlockButton_->setObjectName(QStringLiteral("unlock_pushButton"));
    unlockButton_->setAutoDefault(true);
    grid1->addWidget(unlockButton_, 1, 1);
    stack_->addWidget(page1);

    stack_->setCurrentIndex(kPageSetPassword);
}

void QUilock::load() {
    QSettings ini(iniFile_, QSettings::IniFormat);
    // Both cached values are reset first, so a file without the group leaves them invalid rather
    // than stale.
    values_[keyPath_] = QVariant();
    values_[serialPath_] = QVariant();
    // Without group_ in the file nothing is read, and password_set then reports false.
    if (!ini.childGroups().contains(group_))
        return;
    values_[keyPath_] = ini.value(keyPath_);
    values_[serialPath_] = ini.value(serialPath_);
}

bool QUilock::password_set() {
    load();
    return values_.value(keyPath_).isValid();
}

// Compared with Qt::Checked, which is 2, because the checkbox state is stored as its int value.
bool QUilock::serial_enabled_while_locked() {
    load();
    return values_.value(serialPath_).toInt() == Qt::Checked;
}

LegacyUiPasswordTexts QUilock::legacy_texts() const {
    QSettings ini(iniFile_, QSettings::IniFormat);
    return {ini.value(QString::fromLatin1(kLegacyKeyTextKey)).toString(),
            ini.value(QString::fromLatin1(kLegacyIvTextKey)).toString()};
}

// Reads the file anew. On the unlock page only the title changes; the set page also relabels the
// action and the button, and shows the lock action only while a password exists.
void QUilock::refresh_texts() {
    const bool set = password_set();
    const QString word = set ? tr("Remove") : tr("Set");
    // The serial checkbox can be edited only while no password is stored; removing a password
    // keeps the stored choice.
    checkList_->setEnabled(!set);
    if (stack_->currentIndex() == kPageUnlock) {
        setWindowTitle(tr("Enter password"));
        return;
    }
    setWindowTitle(tr("%1 password").arg(word));
    passwordAction_->setText(tr("%1 UI Password").arg(word));
    setButton_->setText(tr("%1 Password").arg(word));
    lockAction_->setVisible(set);
}

// At start-up a stored password locks the UI at once.
void QUilock::initialise() {
    refresh_texts();
    if (password_set())
        emit send_UI_lock(true);
}

void QUilock::open_unlock_page() {
    stack_->setCurrentIndex(kPageUnlock);
    refresh_texts();
    show();
}

void QUilock::open_password_page() {
    stack_->setCurrentIndex(kPageSetPassword);
    refresh_texts();
    setEdit_->setFocus(Qt::OtherFocusReason);
    // password_set has just reloaded values_, so the checkbox shows the stored serial choice.
    if (password_set())
        checkList_->item(0)->setCheckState(
            static_cast<Qt::CheckState>(values_.value(serialPath_).toInt()));
    show();
}

void QUilock::on_password_set_lineEdit_returnPressed() {
    confirmEdit_->setFocus(Qt::OtherFocusReason);
}

void QUilock::on_password_confirm_lineEdit_returnPressed() {
    setButton_->animateClick(100);
}

void QUilock::on_password_lineEdit_returnPressed() {
    unlockButton_->animateClick(100);
}

// Writes the verifier and the serial state, then reads the file back. It returns true only when
// sync reported no error and the verifier read back matches, and an empty verifier is refused
// before the file is touched.
bool QUilock::store_verifier(const QString& verifier, int serialState) {
    if (verifier.isEmpty())
        return false;
    {
        QSettings ini(iniFile_, QSettings::IniFormat);
        ini.setValue(keyPath_, verifier);
        ini.setValue(serialPath_, serialState);
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
    }
    load();
    return values_.value(keyPath_).toString() == verifier;
}

void QUilock::on_password_set_pushButton_clicked() {
    const QString password = setEdit_->text();
    const QString confirm = confirmEdit_->text();
    // Both boxes are cleared at once, so no typed password stays in the window whatever the
    // outcome.
    setEdit_->clear();
    confirmEdit_->clear();
    if (password != confirm || password.isEmpty()) {
        qmsgbox_fail(tr("Check password!"));
        refresh_texts();
        return;
    }
    // With a password stored, this button removes it, and only when the typed password verifies
    // against the stored verifier and the legacy texts.
    if (password_set()) {
        if (!ui_password::verify(password, values_.value(keyPath_).toString(), legacy_texts())) {
            qmsgbox_fail(tr("Wrong password!"));
        } else {
            {
                QSettings ini(iniFile_, QSettings::IniFormat);
                ini.remove(group_);
                ini.sync();
            }
            values_[keyPath_] = QVariant();
            values_[serialPath_] = QVariant();
            // password_set reloads from the file, so a removal that did not reach the file is
            // reported as a failure.
            if (password_set()) {
                qmsgbox_fail(tr("Try again!"));
            } else {
                qmsgbox_success(tr("Password removed."));
                emit send_UI_lock(false);
                close();
            }
        }
    } else {
        const int serialState = checkList_->item(0)->checkState();
        if (store_verifier(ui_password::make_verifier(password), serialState)) {
            qmsgbox_success(tr("Password set."));
            emit send_UI_lock(true);
            close();
        } else {
            qmsgbox_fail(tr("Password not set."));
        }
    }
    refresh_texts();
}

void QUilock::on_unlock_pushButton_clicked() {
    const QString password = unlockEdit_->text();
    unlockEdit_->clear();
    load();
    const QString stored = values_.value(keyPath_).toString();
    // An empty password is refused before verify is called.
    if (!password.isEmpty() && ui_password::verify(password, stored, legacy_texts())) {
        // A verifier of an older form is replaced now that the password is known; a failed
        // rewrite leaves the old one, which still verifies.
        if (ui_password::needs_rehash(stored))
            store_verifier(ui_password::make_verifier(password),
                           values_.value(serialPath_).toInt());
        emit send_UI_lock(false);
        close();
    } else {
        qmsgbox_fail(tr("Check password!"));
    }
    refresh_texts();
}

// Walks the given widgets once. The device search button, the device selector, the two lock
// actions and, when the stored choice allows it, the serial box are enabled whatever lock is. A
// named menu has each of its other actions set to !lock, and any other combo box, tool button or
// line edit follows !lock, while every other widget is left alone.
void QUilock::apply_lock(const QList<QWidget*>& widgets, bool lock) {
    const bool serialFree = serial_enabled_while_locked();
    for (QWidget* widget : widgets) {
        const QString name = widget->objectName();
        if (name == QLatin1String("device_search_toolButton") ||
            name == QLatin1String("device_select_comboBox") || is_lock_action(name) ||
            (name == QLatin1String("Serial_lineEdit") && serialFree)) {
            widget->setEnabled(true);
        } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
            // A menu without an object name keeps its actions as they are.
            if (name.isEmpty())
                continue;
            for (QAction* action : menu->actions()) {
                if (!is_lock_action(action->objectName()))
                    action->setEnabled(!lock);
            }
        } else if (widget->inherits("QComboBox") || widget->inherits("QToolButton") ||
                   widget->inherits("QLineEdit")) {
            widget->setEnabled(!lock);
        }
    }
    // The lock action's text and check mark show the state just applied.
    lockAction_->setText(lock ? tr("UI Unlock") : tr("UI Lock"));
    lockAction_->setChecked(lock);
}
