#pragma once
// QConfSettings: the PG settings panel of the main window. It shows the identity values of the
// selected configuration file (USB and SCSI strings, VID, PID, bcdDevice, serial, disk IPS) with
// the widths the parameter table and the firmware allow, checks them, and writes the edited ones
// back into the file just before a run. It also holds the disk options of the format step and
// guards the serial number (ASCII only; in barcode mode emptied and focused for each scan).

#include "pg_p.h"
#include "pg_settings_record.h"

#include <QRegularExpressionValidator>
#include <QString>
#include <QWidget>

#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

// ASCII only; the fix-up drops every other character.
class QSerialNumValidator : public QRegularExpressionValidator {
    Q_OBJECT
public:
    explicit QSerialNumValidator(QObject* parent = nullptr);
    void fixup(QString& input) const override;
};

class QConfSettings : public QWidget {
    Q_OBJECT
public:
    explicit QConfSettings(QWidget* parent = nullptr);
    ~QConfSettings() override;

    // The values as the boxes show them now.
    PGSettingsRecord values() const;
    // The serial the next device gets in barcode mode: the box's text.
    QString scanned_serial() const;

    // The check before a run: empty when the values can be saved, else the message to show.
    QString check_for_run() const;
    // Empty when the last save wrote every edited box into the file; else what was not saved
    // and why, for the operator. A job must not run on the file's old values.
    QString save_failure() const { return saveFailure_; }

    // The station's serial pool: `state` is its series and next serial, or why it cannot serve
    // (`ok` false); an empty state hides the row. With a pool the serial box is read-only: the
    // devices' serials come from the pool and the file's counter is left alone.
    void show_serial_pool(bool ok, const QString& state);

    // The format step's disk options. Setting them: a combo box takes the item with exactly
    // that text and keeps its choice when it has none.
    void set_disk_options(const QString& partition, const QString& fileSystem,
                          const QString& label);
    QString partition_style() const;
    QString file_system() const;
    QString volume_label() const;

public slots:
    void qconfFile_cfg_changed(QString cfgFile, QString binFlashFile, bool serial_barCode);
    void qconfFile_cfg_saved(QString cfgFile);
    void clear_serialNum(bool barcodeEnabled);
    // The menu's "Input from Barcode" as switched: from now on a save never writes the serial
    // box, whose text is a scan and not the file's counter.
    void set_serial_barcode(bool on);
    void on_Serial_lineEdit_textChanged(const QString& arg1);

private:
    struct Box;
    void build_form();
    void show_row(QLabel* label, QLineEdit* edit, bool visible);
    void apply_widths();

    PG_p pg_;
    PGSettingsRecord values_;
    // The texts the boxes showed after the last load: only boxes changed since are saved.
    PGSettingsRecord loaded_;
    QString loadedFile_;
    QString saveFailure_;
    bool barcode_ = false;
    bool serialAcceptable_ = true;
    bool pooled_ = false; // serials from the station's pool

    QGroupBox* pgGroup_ = nullptr;
    QGroupBox* diskGroup_ = nullptr;
    QLineEdit* manufacture_ = nullptr;
    QLineEdit* product_ = nullptr;
    QLineEdit* pid_ = nullptr;
    QLineEdit* vid_ = nullptr;
    QLineEdit* scsiVendor_ = nullptr;
    QLineEdit* scsiProduct_ = nullptr;
    QLineEdit* bcdDevice_ = nullptr;
    QLineEdit* diskIps_ = nullptr;
    QLineEdit* serial_ = nullptr;
    QLabel* bcdDeviceLabel_ = nullptr;
    QLabel* diskIpsLabel_ = nullptr;
    QLabel* poolLabel_ = nullptr;
    QLineEdit* pool_ = nullptr;
    QComboBox* partition_ = nullptr;
    QComboBox* format_ = nullptr;
    QLineEdit* volumeName_ = nullptr;
    QSerialNumValidator* serialValidator_ = nullptr;
};
