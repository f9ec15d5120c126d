/*
 * Builds the PG settings panel in code and moves identity values between its boxes and a parameter
 * file. qconfFile_cfg_changed reads the file through pg_, fills values_, sets box widths from the
 * parameter table, and then snapshots the boxes into loaded_ along with the file name.
 * check_for_run validates the boxes, and qconfFile_cfg_saved writes only the boxes that differ
 * from loaded_ into the file as it stands now, reporting any failure through saveFailure_.
 * barcode_ and pooled_ decide whether the serial box is written or editable, and
 * on_Serial_lineEdit_textChanged keeps serialAcceptable_ current for check_for_run.
 */
#include "qconfsettings.h"

#include "cfg_edit.h"
#include "cfg_save_problem.h"
#include "form_widgets.h"
#include "sptiupdate.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

#include <vector>

namespace {

// Marker text checked in text_edit: a box that showed it at load and still shows it is not
// written.
const QString kNotAvailable = QStringLiteral("n/a");

QString text_of(const PG_p& pg, std::int32_t tag) {
    return QString::fromUtf8(pg.PGParam_Get_Text(tag).c_str());
}

// A number item as `digits` hex digits or in decimal; empty when the tag has no number.
QString number_of(const PG_p& pg, std::int32_t tag, bool hex) {
    std::uint64_t number = 0;
    const auto& book = pg.read_book();
    // The tag must be in the book with number type; a text or absent tag yields an empty string,
    // which later hides its row and keeps the number out of the save.
    const bool isNumber = std::any_of(book.begin(), book.end(), [tag](const PGParamItem& i) {
        return i.tag == tag && i.type == PGP_NUMBER;
    });
    if (!isNumber || !pg.PGParam_Get_Number(tag, number))
        return QString();
    // Hex output is zero-padded to at least four digits, so 0x100 gives 0100 and 0x12345 gives
    // 12345; decimal output has no padding.
    return hex ? QStringLiteral("%1").arg(number, 4, 16, QLatin1Char('0'))
               : QString::number(number);
}

// True for empty text as well; any UTF-16 unit at or above 0x80 fails it.
bool is_ascii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// toUInt with base 16 rejects non-hex text, and the length check keeps it to four digits: ffff
// passes, while 10000 and the empty string fail.
bool valid_hex16(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return !text.isEmpty() && text.size() <= 4 && ok && value <= 0xFFFF;
}

// A maxLength of 0 leaves the box unlimited. Unless placeholder is false, the initial text also
// becomes the placeholder, so an emptied box still shows the default.
QLineEdit* line_edit(const char* name, int maxLength, const QString& initial, QWidget* parent,
                     bool placeholder = true) {
    QLineEdit* edit = named_line_edit(name, parent);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    edit->setText(initial);
    if (placeholder)
        edit->setPlaceholderText(initial);
    return edit;
}

} // namespace

// The pattern needs one or more ASCII characters, so empty text is Intermediate rather than
// Acceptable; fixup removes every character outside U+0000 to U+007F.
QSerialNumValidator::QSerialNumValidator(QObject* parent)
    : QRegularExpressionValidator(QRegularExpression(QStringLiteral("[[:ascii:]]+")), parent) {}

void QSerialNumValidator::fixup(QString& input) const {
    input.remove(QRegularExpression(QStringLiteral("[^\\x{0000}-\\x{007F}]")));
}

// values_ is taken from the boxes first and loaded_ copies it, so both start as the built-in
// defaults. connectSlotsByName runs after build_form, so the named serial box already exists for
// its textChanged slot.
QConfSettings::QConfSettings(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("QConfSettings"));
    setWindowTitle(tr("QConfSettings"));
    build_form();
    values_ = values();
    loaded_ = values_;
    QMetaObject::connectSlotsByName(this);
}

QConfSettings::~QConfSettings() = default;

// Lays out the PG group as a four-column grid of label and box pairs, plus a read-only pool row
// spanning three columns, and then the Disk group. Object names set here are what
// connectSlotsByName and QUilock::apply_lock match against.
void QConfSettings::build_form() {
    setStyleSheet(QStringLiteral("QLineEdit{ border: 1px solid gray; padding: 0px 2px; "
                                 "min-height: 18px; min-width: 80px; }\n"
                                 "QLabel{ qproperty-alignment: 'AlignRight | AlignVCenter'; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    pgGroup_ = new QGroupBox(tr("PG"), this);
    pgGroup_->setObjectName(QStringLiteral("PG_groupBox"));
    auto* grid = new QGridLayout(pgGroup_);
    manufacture_ = line_edit("Manufacture_lineEdit", 15, QStringLiteral("Oskavel"), pgGroup_);
    product_ = line_edit("Product_lineEdit", 31, QStringLiteral("KVL4410"), pgGroup_);
    pid_ = line_edit("PID_lineEdit", 4, QStringLiteral("4410"), pgGroup_);
    serial_ = line_edit("Serial_lineEdit", 31, QStringLiteral("012345678901"), pgGroup_);
    bcdDevice_ = line_edit("bcdDevice_lineEdit", 4, QStringLiteral("0100"), pgGroup_);
    scsiVendor_ = line_edit("SCSI_Vendor_lineEdit", 8, QStringLiteral("Oskavel"), pgGroup_);
    scsiProduct_ = line_edit("SCSI_Product_lineEdit", 16, QStringLiteral("KVL4410"), pgGroup_);
    vid_ = line_edit("VID_lineEdit", 4, QStringLiteral("5d2f"), pgGroup_);
    // Disk IPS has no length limit and no placeholder; its validator caps it at three decimal
    // digits.
    diskIps_ = line_edit("Disk_IPS_lineEdit", 0, QStringLiteral("10"), pgGroup_, false);
    bcdDeviceLabel_ = named_label("bcdDevice_label", tr("bcdDevice(Hex)"), pgGroup_);
    diskIpsLabel_ = named_label("Disk_IPS_label", tr("Disk IPS (Min)"), pgGroup_);

    const auto pg_label = [this](const char* name, const QString& text) {
        return named_label(name, text, pgGroup_);
    };
    add_labelled_field(grid, 0, 0, pg_label("Manufacture_label", tr("Manufacturer")), manufacture_);
    add_labelled_field(grid, 0, 2, pg_label("SCSI_Vendor_label", tr("SCSI Vendor")), scsiVendor_);
    add_labelled_field(grid, 1, 0, pg_label("Product_label", tr("Product")), product_);
    add_labelled_field(grid, 1, 2, pg_label("SCSI_Product_label", tr("SCSI Product")),
                       scsiProduct_);
    add_labelled_field(grid, 2, 0, pg_label("PID_label", tr("PID (Hex)")), pid_);
    add_labelled_field(grid, 2, 2, pg_label("VID_label", tr("VID (Hex)")), vid_);
    add_labelled_field(grid, 3, 0, pg_label("Serial_label", tr("Serial Num")), serial_);
    add_labelled_field(grid, 3, 2, diskIpsLabel_, diskIps_);
    add_labelled_field(grid, 4, 0, bcdDeviceLabel_, bcdDevice_);
    poolLabel_ = named_label("SerialPool_label", tr("Serial Pool"), pgGroup_);
    pool_ = line_edit("SerialPool_lineEdit", 0, QString(), pgGroup_, false);
    pool_->setReadOnly(true);
    grid->addWidget(poolLabel_, 5, 0);
    grid->addWidget(pool_, 5, 1, 1, 3);
    // The pool row stays hidden until show_serial_pool receives a non-empty state.
    show_row(poolLabel_, pool_, false);
    outer->addWidget(pgGroup_);

    // Hex boxes take hex digits only, the disk IPS box decimal digits: nothing else could be
    // saved as the number the operator meant.
    const QRegularExpression hex(QStringLiteral("[0-9A-Fa-f]{0,4}"));
    for (QLineEdit* box : {pid_, vid_, bcdDevice_})
        box->setValidator(new QRegularExpressionValidator(hex, box));
    diskIps_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,3}")), diskIps_));
    serialValidator_ = new QSerialNumValidator(serial_);
    // Checked by on_Serial_lineEdit_textChanged, not enforced while typing: a non-ASCII
    // character shows the red border and the hint instead of silently vanishing.

    diskGroup_ = new QGroupBox(tr("Disk"), this);
    diskGroup_->setObjectName(QStringLiteral("Disk_groupBox"));
    auto* disk = new QGridLayout(diskGroup_);
    partition_ = new QComboBox(diskGroup_);
    partition_->setObjectName(QStringLiteral("partition_comboBox"));
    partition_->addItems({QStringLiteral("GPT"), QStringLiteral("MBR")});
    format_ = new QComboBox(diskGroup_);
    format_->setObjectName(QStringLiteral("format_comboBox"));
    format_->addItems({QStringLiteral("NTFS"), QStringLiteral("exFAT")});
    volumeName_ = line_edit("volume_name_lineEdit", 32, QStringLiteral("My USB"), diskGroup_);
    for (QComboBox* box : {partition_, format_}) {
        box->setItemDelegate(new QStyledItemDelegate(box));
        box->setCurrentIndex(0);
    }
    add_labelled_field(disk, 0, 0, named_label("label_2", tr("Partition"), diskGroup_), partition_);
    add_labelled_field(disk, 1, 0, named_label("label_3", tr("Format"), diskGroup_), format_);
    add_labelled_field(disk, 2, 0, named_label("volume_name_label", tr("Label"), diskGroup_),
                       volumeName_);
    outer->addWidget(diskGroup_);
}

// Starts from values_ so that record fields without a box, such as the CD-ROM bytes and their
// flag, keep what the last load stored, then overlays each box's current text.
PGSettingsRecord QConfSettings::values() const {
    PGSettingsRecord r = values_;
    r.manufacturer = manufacture_->text();
    r.product = product_->text();
    r.pid = pid_->text();
    r.vid = vid_->text();
    r.scsi_vendor = scsiVendor_->text();
    r.scsi_product = scsiProduct_->text();
    r.bcd_device = bcdDevice_->text();
    r.disk_ips = diskIps_->text();
    r.serial = serial_->text();
    return r;
}

QString QConfSettings::scanned_serial() const {
    return serial_->text();
}

void QConfSettings::set_disk_options(const QString& partition, const QString& fileSystem,
                                     const QString& label) {
    for (const auto& [box, text] :
         {std::pair{partition_, partition}, std::pair{format_, fileSystem}}) {
        const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            box->setCurrentIndex(index);
    }
    volumeName_->setText(label);
}

QString QConfSettings::partition_style() const {
    return partition_->currentText();
}
QString QConfSettings::file_system() const {
    return format_->currentText();
}
QString QConfSettings::volume_label() const {
    return volumeName_->text();
}

// An empty state means no pool: the row hides, the serial box becomes editable again and its
// tooltip is cleared. The serial check is then rerun, so the box's colour follows the new pooled_
// value.
void QConfSettings::show_serial_pool(bool ok, const QString& state) {
    const bool pooled = !state.isEmpty();
    show_row(poolLabel_, pool_, pooled);
    pool_->setText(state);
    pool_->setCursorPosition(0);
    pool_->setToolTip(state);
    pool_->setStyleSheet(ok ? QStringLiteral("QLineEdit{ }")
                            : QStringLiteral("QLineEdit{ border: 2px solid red;}"));
    pooled_ = pooled;
    serial_->setReadOnly(pooled);
    serial_->setToolTip(pooled ? tr("Serial numbers come from the serial pool.") : QString());
    on_Serial_lineEdit_textChanged(serial_->text());
}

void QConfSettings::show_row(QLabel* l, QLineEdit* edit, bool visible) {
    l->setVisible(visible);
    edit->setVisible(visible);
}

// Example: a USB string entry 32 bytes wide allows 16 characters, and an ASCII entry 8 bytes wide
// allows 8.
void QConfSettings::apply_widths() {
    // A USB string holds width / 2 UTF-16 units, an ASCII field width bytes.
    const PGParamTable& table = pg_.table();
    const auto chars = [&table](std::int32_t tag) {
        const PGParamEntry row = table.row_of(tag);
        return static_cast<int>(row.type == PGP_USB_STRING ? row.width / 2 : row.width);
    };
    manufacture_->setMaxLength(chars(pg_tag::kManufacture));
    product_->setMaxLength(chars(pg_tag::kProduct));
    serial_->setMaxLength(chars(pg_tag::kSerial));
    scsiVendor_->setMaxLength(chars(pg_tag::kScsiVendor));
    scsiProduct_->setMaxLength(chars(pg_tag::kScsiProduct));
}

// The firmware version a, b, c comes from binFlashFile and is all zero when there is no such file
// or it cannot be read; it is passed to PGParam_Read. If that read fails, the method returns with
// the boxes, values_ and loaded_ unchanged, though the group's enabled state and barcode_ are
// already updated.
void QConfSettings::qconfFile_cfg_changed(QString cfgFile, QString binFlashFile,
                                          bool serial_barCode) {
    // An empty file name disables the whole PG group.
    pgGroup_->setEnabled(!cfgFile.isEmpty());
    // Remembered even when the file cannot be read: a scan must never be saved as the counter.
    barcode_ = serial_barCode;
    std::uint32_t a = 0, b = 0, c = 0;
    if (!binFlashFile.isEmpty()) {
        SptiUpdate update;
        if (update.get_fw_ver_from_bin(binFlashFile.toStdString(), &a, &b, &c) != 0)
            a = b = c = 0;
    }
    if (pg_.PGParam_Read(cfgFile.toStdString(), &a, &b, &c) != 0)
        return;
    values_.manufacturer = text_of(pg_, pg_tag::kManufacture);
    values_.product = text_of(pg_, pg_tag::kProduct);
    values_.scsi_vendor = text_of(pg_, pg_tag::kScsiVendor);
    values_.scsi_product = text_of(pg_, pg_tag::kScsiProduct);
    values_.serial = text_of(pg_, pg_tag::kSerial);
    values_.pid = number_of(pg_, pg_tag::kPid, true);
    values_.vid = number_of(pg_, pg_tag::kVid, true);
    values_.bcd_device = number_of(pg_, pg_tag::kBcdDevice, true);
    values_.disk_ips = number_of(pg_, pg_tag::kDiskIpsThres, false);
    // Whether the tag's bytes were read is kept as 1 or 0. The fixed array is zeroed and then
    // takes at most its own size from the front, so longer data is cut and shorter data ends in
    // zeros.
    std::vector<std::uint8_t> cdrom;
    values_.cdrom_cfg_present = pg_.PGParam_Get_Bytes(pg_tag::kCdromCfg, cdrom) ? 1 : 0;
    values_.cdrom_cfg.fill(0);
    std::copy_n(cdrom.begin(), std::min(cdrom.size(), values_.cdrom_cfg.size()),
                values_.cdrom_cfg.begin());

    // Widths are set before the texts, so each setText below is held to this file's limits.
    apply_widths();
    manufacture_->setText(values_.manufacturer);
    product_->setText(values_.product);
    pid_->setText(values_.pid);
    vid_->setText(values_.vid);
    scsiVendor_->setText(values_.scsi_vendor);
    scsiProduct_->setText(values_.scsi_product);
    bcdDevice_->setText(values_.bcd_device);
    diskIps_->setText(values_.disk_ips);
    // In barcode mode the box keeps its scan or stays empty; the file's serial is kept only in
    // values_.
    if (!barcode_)
        serial_->setText(values_.serial);
    // A value wider than its box shows its start, where it is told from its neighbours.
    for (QLineEdit* box : {manufacture_, product_, scsiVendor_, scsiProduct_, serial_})
        box->setCursorPosition(0);
    // A row whose number the file lacks is hidden, because number_of returned an empty string for
    // it.
    show_row(diskIpsLabel_, diskIps_, !values_.disk_ips.isEmpty());
    show_row(bcdDeviceLabel_, bcdDevice_, !values_.bcd_device.isEmpty());
    // What the boxes show now (a text longer than its box is shown cut) counts as unedited.
    loaded_ = values();
    // qconfFile_cfg_saved compares this name with the save target to decide whether unchanged
    // boxes may be skipped.
    loadedFile_ = cfgFile;
}

// Runs the checks in order and returns the first problem found: a non-ASCII serial, then an empty
// or blank serial, then non-ASCII SCSI strings, then each hex box edited since the load that is
// not 1 to 4 hex digits.
QString QConfSettings::check_for_run() const {
    if (!serialAcceptable_)
        return tr("Serial number contains non-ASCII character.");
    const PGSettingsRecord now = values();
    if (now.serial.trimmed().isEmpty())
        return barcode_ ? tr("No serial number scanned.") : tr("The serial number is empty.");
    if (!is_ascii(now.scsi_vendor) || !is_ascii(now.scsi_product))
        return tr("SCSI Vendor and SCSI Product allow ASCII characters only.");
    const struct {
        const QString& text;
        const QString& before;
        QString name;
    } hexBoxes[] = {{now.pid, loaded_.pid, tr("PID")},
                    {now.vid, loaded_.vid, tr("VID")},
                    {now.bcd_device, loaded_.bcd_device, tr("bcdDevice")}};
    // Example: a PID loaded as 4410 and then emptied fails, while a bcdDevice box that loaded
    // empty and is still empty passes.
    for (const auto& box : hexBoxes) {
        // A box the file has no number for stays empty and is not saved.
        if (box.text != box.before && !valid_hex16(box.text))
            return tr("%1 must be 1 to 4 hexadecimal digits.").arg(box.name);
    }
    return QString();
}

// Collects one CfgEdit per changed box and hands the list to edit_cfg_file. loaded_ moves forward
// only after a successful write into the loaded file with no skipped keys.
void QConfSettings::qconfFile_cfg_saved(QString cfgFile) {
    saveFailure_.clear();
    const PGSettingsRecord now = values();
    // Only what the operator changed is written, into the file as it is now: the job's serial
    // increments since the load must survive a save.
    const bool sameFile = !loadedFile_.isEmpty() && QFileInfo(cfgFile).absoluteFilePath() ==
                                                        QFileInfo(loadedFile_).absoluteFilePath();
    std::vector<CfgEdit> edits;
    const auto text_edit = [&](std::int32_t tag, const QString& text, const QString& before) {
        if (sameFile && text == before)
            return;
        if (text == kNotAvailable && before == kNotAvailable)
            return;
        // Text edits carry the UTF-8 bytes and a zero number; number edits carry an empty string
        // and the parsed value.
        edits.push_back({pg_.table().key_of(tag), false, text.toUtf8().toStdString(), 0});
    };
    const auto number_edit = [&](std::int32_t tag, const QString& text, const QString& before,
                                 int base) {
        // An empty number box is never written. Parsing uses the box's base: a PID of 4410 in base
        // 16 becomes 17424, and a disk IPS of 10 in base 10 becomes 10.
        if (text.isEmpty() || (sameFile && text == before))
            return;
        edits.push_back(
            {pg_.table().key_of(tag), true, std::string(), text.toULongLong(nullptr, base)});
    };
    text_edit(pg_tag::kManufacture, now.manufacturer, loaded_.manufacturer);
    text_edit(pg_tag::kProduct, now.product, loaded_.product);
    text_edit(pg_tag::kScsiVendor, now.scsi_vendor, loaded_.scsi_vendor);
    text_edit(pg_tag::kScsiProduct, now.scsi_product, loaded_.scsi_product);
    // In barcode mode the scanned serial goes to the device only; the file's counter stays.
    if (!barcode_)
        text_edit(pg_tag::kSerial, now.serial, loaded_.serial);
    number_edit(pg_tag::kPid, now.pid, loaded_.pid, 16);
    number_edit(pg_tag::kVid, now.vid, loaded_.vid, 16);
    number_edit(pg_tag::kDiskIpsThres, now.disk_ips, loaded_.disk_ips, 10);
    number_edit(pg_tag::kBcdDevice, now.bcd_device, loaded_.bcd_device, 16);
    values_ = now;
    if (edits.empty())
        return;
    std::vector<std::string> skipped;
    // A non-zero return is reported with cfg_save_problem's description and leaves loaded_ as it
    // was, so every edit is tried again on the next save.
    if (edit_cfg_file(cfgFile.toStdString(), edits, &skipped) != 0) {
        saveFailure_ = tr("The PG settings could not be saved in %1: %2.")
                           .arg(cfgFile, cfg_save_problem(cfgFile));
        return;
    }
    // All skipped keys go into one message, joined by a comma and a space, such as "for A, B".
    if (!skipped.empty()) {
        QStringList keys;
        for (const std::string& key : skipped)
            keys << QString::fromStdString(key);
        saveFailure_ = tr("The PG settings could not be saved in %1: it has no value of that form "
                          "for %2.")
                           .arg(cfgFile, keys.join(QStringLiteral(", ")));
    }
    // A box that could not be saved stays edited: the next save tries it again.
    if (sameFile && skipped.empty())
        loaded_ = now;
}

// With barcode mode off this does nothing. The emptied box makes check_for_run refuse a run until
// a scan arrives.
void QConfSettings::clear_serialNum(bool barcodeEnabled) {
    if (!barcodeEnabled)
        return;
    serial_->clear();
    serial_->setFocus(Qt::OtherFocusReason);
}

void QConfSettings::set_serial_barcode(bool on) {
    barcode_ = on;
}

// validate needs a modifiable string and a position, hence the copy. A failing text keeps
// serialAcceptable_ false until the text changes again, and until then check_for_run refuses with
// the ASCII message.
void QConfSettings::on_Serial_lineEdit_textChanged(const QString& arg1) {
    QString text = arg1;
    int pos = 0;
    // An empty box (barcode mode waiting for a scan) is not a wrong character; the run check
    // refuses it with its own message.
    serialAcceptable_ =
        text.isEmpty() || serialValidator_->validate(text, pos) == QValidator::Acceptable;
    if (serialAcceptable_) {
        // Greyed while the pool gives the serials: the box shows the file's, not the next one.
        serial_->setStyleSheet(pooled_ ? QStringLiteral("QLineEdit{ color: gray; }")
                                       : QStringLiteral("QLineEdit{ }"));
        return;
    }
    serial_->setStyleSheet(QStringLiteral("QLineEdit{ border: 2px solid red;}"));
    QToolTip::showText(serial_->mapToGlobal(QPoint(0, 6)), tr("Only allow ASCII characters."));
}
