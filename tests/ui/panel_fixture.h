#pragma once
// The window's panels on virtual bridges: reading the configuration file, the PG panel's boxes,
// a job with the PG step only, the device selector.

#include "ui_fixture.h"

#include "generalparser.h"

#include <QFile>
#include <QLineEdit>

namespace ui_test {

inline QString cfg_value(const QString& path, const char* key) {
    GeneralParser parser;
    if (!parser.Read_CfgFile(path.toStdString()))
        return QString();
    std::string text;
    if (parser.Extract_KeyValue(key, text))
        return QString::fromStdString(text);
    std::uint64_t number = 0;
    if (parser.Extract_KeyValue(key, number))
        return QString::number(number, 16);
    return QString();
}

inline QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PanelTest : public WindowTest {
protected:
    QLineEdit* box(const char* name) {
        return window->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    QString cfg_path() { return form().cfg_comboBox->currentData().value<QFileInfo>().filePath(); }
    // Only the PG step, so that a job is short.
    void pg_step_only() {
        form().actionStep_Fwupdate->setChecked(false);
        form().actionStep_LED->setChecked(false);
        form().actionStep_Disk->setChecked(false);
        form().actionStep_PreloadFiles->setChecked(false);
        form().actionBurn_CDROM->setChecked(false);
        form().actionWrite_MBR->setChecked(false);
        form().actionStep_PG->setChecked(true);
    }
    // Selects the device at `index` of the selector (0 is "All Devices" with several).
    void select(int index) { form().device_select_comboBox->setCurrentIndex(index); }
};

} // namespace ui_test
