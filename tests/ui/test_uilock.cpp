// The UI lock on the operator window: setting a password locks the settings controls, a wrong
// password does not unlock, the right one does, a stored password locks at start; a verifier
// of the legacy form unlocks and is replaced by the salted form; a tampered one does not.

#include "ui_fixture.h"

#include "quilock.h"
#include "uilock_password.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>

#include <openssl/evp.h>

namespace {

using ui_test::WindowTest;

const QString kIni = QStringLiteral("kvlmptool.ini");
// The installation's two texts of the legacy form: 25 and 27 characters.
const QString kKeyText = QStringLiteral("LegacyKeyTextOfThisSite25");
const QString kIvText = QStringLiteral("LegacyIvTextOfThisInstall27");

// The legacy verifier as the old installations wrote it: the password's local 8-bit bytes,
// padded with 0x80 and zeros to whole 16-byte blocks (nothing when already whole), encrypted
// with AES-256-CBC (key SHA-256 of the first text, IV MD5 of the second), in Base64.
QString legacy_verifier(const QString& password) {
    QByteArray data = password.toLocal8Bit();
    if (data.size() % 16 != 0) {
        data.append(char(0x80));
        while (data.size() % 16 != 0)
            data.append('\0');
    }
    const QByteArray key =
        QCryptographicHash::hash(kKeyText.toLocal8Bit(), QCryptographicHash::Sha256);
    const QByteArray iv = QCryptographicHash::hash(kIvText.toLocal8Bit(), QCryptographicHash::Md5);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(iv.constData()));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    QByteArray out(data.size() + 16, '\0');
    int n = 0, tail = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n + tail);
    return QString::fromLatin1(out.toBase64());
}

void store(const QString& verifier, bool withLegacyTexts = true) {
    QSettings ini(kIni, QSettings::IniFormat);
    ini.setValue("/UI_LOCK/key", verifier);
    ini.setValue("/UI_LOCK/serialnum", 0);
    if (withLegacyTexts) {
        ini.setValue(QUilock::kLegacyKeyTextKey, kKeyText);
        ini.setValue(QUilock::kLegacyIvTextKey, kIvText);
    }
}

QString stored_key() {
    return QSettings(kIni, QSettings::IniFormat).value("/UI_LOCK/key").toString();
}

class UiLockTest : public WindowTest {
protected:
    void open_tool() {
        make_workspace();
        start_empty_bus();
        open_window();
    }
    QUilock& lock() { return *window->ui_lock(); }
    template <typename T> T* part(const char* name) {
        return lock().findChild<T*>(QString::fromLatin1(name));
    }
    bool settings_locked() {
        return !form().cfg_comboBox->isEnabled() && !form().actionStep_PG->isEnabled() &&
               !form().cfg_folder_toolButton->isEnabled();
    }
    bool settings_free() {
        return form().cfg_comboBox->isEnabled() && form().actionStep_PG->isEnabled() &&
               form().cfg_folder_toolButton->isEnabled();
    }
    void set_password(const QString& password, const QString& confirm, bool serialFree = false) {
        form().actionEdit_UILock_Password->trigger();
        part<QListWidget>("check_listWidget")
            ->item(0)
            ->setCheckState(serialFree ? Qt::Checked : Qt::Unchecked);
        part<QLineEdit>("password_set_lineEdit")->setText(password);
        part<QLineEdit>("password_confirm_lineEdit")->setText(confirm);
        part<QPushButton>("password_set_pushButton")->click();
    }
    void unlock_with(const QString& password) {
        form().actionUI_Lock->trigger(); // checked -> unchecked: the unlock page
        ASSERT_EQ(part<QStackedWidget>("stackedWidget")->currentIndex(), QUilock::kPageUnlock);
        part<QLineEdit>("password_lineEdit")->setText(password);
        part<QPushButton>("unlock_pushButton")->click();
    }
    QString last_box() { return boxes.shown.empty() ? QString() : boxes.shown.back().text; }
};

QLineEdit* serial_box(MainWindow& window) {
    return window.findChild<QLineEdit*>(QStringLiteral("Serial_lineEdit"));
}

TEST_F(UiLockTest, PasswordLocksRefusesAWrongOneUnlocksWithTheRightOneAndSurvivesARestart) {
    open_tool();
    EXPECT_FALSE(form().actionUI_Lock->isVisible());
    EXPECT_EQ(form().actionEdit_UILock_Password->text(), "Set UI Password");
    EXPECT_TRUE(settings_free());

    set_password("s3cret", "s3crex");
    EXPECT_EQ(last_box(), "Check password!");
    EXPECT_TRUE(stored_key().isEmpty());

    set_password("s3cret", "s3cret");
    EXPECT_EQ(last_box(), "Password set.");
    EXPECT_TRUE(settings_locked());
    EXPECT_FALSE(serial_box(*window)->isEnabled());
    EXPECT_FALSE(form().actionMP_Analyse->isEnabled());
    // Device search, device choice, the update button and the lock actions stay usable.
    EXPECT_TRUE(form().device_search_toolButton->isEnabled());
    EXPECT_TRUE(form().device_select_comboBox->isEnabled());
    EXPECT_TRUE(form().actionUpdate->isEnabled());
    EXPECT_TRUE(form().actionUI_Lock->isVisible());
    EXPECT_TRUE(form().actionUI_Lock->isChecked());
    EXPECT_EQ(form().actionUI_Lock->text(), "UI Unlock");
    EXPECT_TRUE(form().actionEdit_UILock_Password->isEnabled());
    // Stored as a salted slow hash, never as the password.
    EXPECT_TRUE(stored_key().startsWith("$argon2id$")) << stored_key().toStdString();
    QFile ini(kIni);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ini.readAll().contains("s3cret"));

    unlock_with("wrong");
    EXPECT_EQ(last_box(), "Check password!");
    EXPECT_TRUE(settings_locked());
    EXPECT_FALSE(form().actionUI_Lock->isChecked());

    form().actionUI_Lock->trigger(); // checking it again locks again, no password asked
    unlock_with("s3cret");
    EXPECT_TRUE(settings_free());
    EXPECT_TRUE(serial_box(*window)->isEnabled());
    EXPECT_EQ(form().actionUI_Lock->text(), "UI Lock");

    // A stored password locks the tool at every start.
    window.reset();
    open_window();
    EXPECT_TRUE(settings_locked());
    EXPECT_TRUE(form().actionUI_Lock->isChecked());

    // Removing takes the current password in both fields.
    set_password("wrong", "wrong");
    EXPECT_EQ(last_box(), "Wrong password!");
    set_password("s3cret", "s3cret");
    EXPECT_EQ(last_box(), "Password removed.");
    EXPECT_TRUE(settings_free());
    EXPECT_FALSE(form().actionUI_Lock->isVisible());
    EXPECT_FALSE(QSettings(kIni, QSettings::IniFormat).childGroups().contains("UI_LOCK"));
}

TEST_F(UiLockTest, SerialNumberStaysUsableWhenThePasswordAllowsIt) {
    open_tool();
    set_password("pw", "pw", true);
    EXPECT_TRUE(settings_locked());
    EXPECT_TRUE(serial_box(*window)->isEnabled());
}

TEST_F(UiLockTest, UnlockingDuringAJobLeavesTheSearchBusy) {
    open_tool();
    set_password("pw", "pw");
    window->Button_setLock(true); // what a starting job does
    unlock_with("pw");
    EXPECT_TRUE(settings_free());
    EXPECT_FALSE(form().device_search_toolButton->isEnabled());
    window->Button_Unlock();
    EXPECT_TRUE(form().device_search_toolButton->isEnabled());
}

TEST_F(UiLockTest, LegacyVerifierUnlocksAndIsReplacedByTheSaltedForm) {
    make_workspace();
    store(legacy_verifier("Line-7 supervisor"));
    start_empty_bus();
    open_window();
    EXPECT_TRUE(settings_locked());

    unlock_with("Line-7 supervisor");
    EXPECT_TRUE(settings_free());
    const QString rewritten = stored_key();
    EXPECT_TRUE(rewritten.startsWith("$argon2id$")) << rewritten.toStdString();
    EXPECT_TRUE(ui_password::verify("Line-7 supervisor", rewritten, {}));
    EXPECT_EQ(QSettings(kIni, QSettings::IniFormat).value("/UI_LOCK/serialnum").toInt(), 0);
}

TEST_F(UiLockTest, TamperedOrUnverifiableVerifiersDoNotUnlock) {
    const QString salted = ui_password::make_verifier("pw");
    QString saltedTampered = salted;
    saltedTampered[saltedTampered.size() - 2] =
        saltedTampered.at(saltedTampered.size() - 2) == 'A' ? 'B' : 'A';
    QByteArray legacyBytes = QByteArray::fromBase64(legacy_verifier("pw").toLatin1());
    legacyBytes[0] = char(legacyBytes[0] ^ 0x01);
    const QString legacyTampered = QString::fromLatin1(legacyBytes.toBase64());
    const LegacyUiPasswordTexts texts{kKeyText, kIvText};

    EXPECT_TRUE(ui_password::verify("pw", salted, texts));
    EXPECT_FALSE(ui_password::verify("pw", saltedTampered, texts));
    EXPECT_FALSE(ui_password::verify("pw", legacyTampered, texts));
    EXPECT_FALSE(ui_password::verify("pw", "not base64 !", texts));
    // Without the installation's texts a legacy verifier matches nothing.
    EXPECT_TRUE(ui_password::verify("pw", legacy_verifier("pw"), texts));
    EXPECT_FALSE(ui_password::verify("pw", legacy_verifier("pw"), {}));
    // Whole blocks get no padding: a 16-character password.
    EXPECT_TRUE(
        ui_password::verify("0123456789abcdef", legacy_verifier("0123456789abcdef"), texts));
    EXPECT_EQ(ui_password::make_legacy_verifier("pw", texts), legacy_verifier("pw"));

    make_workspace();
    store(legacyTampered);
    start_empty_bus();
    open_window();
    unlock_with("pw");
    EXPECT_EQ(last_box(), "Check password!");
    EXPECT_TRUE(settings_locked());
    EXPECT_EQ(stored_key(), legacyTampered);
}

} // namespace
