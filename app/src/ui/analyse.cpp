/*
 * Keeps the running pass and fail counts of finished devices in a one-row table. It mirrors them
 * to the MP_STATISTIC group of "<appName>.ini". Each update recounts, recomputes the pass rate as
 * a fraction, redraws the cells and writes all four values back. load() restores them at
 * construction, and Reset zeroes them and saves the zeroes.
 */
#include "analyse.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>

namespace {

const char kGroup[] = "MP_STATISTIC";
// Full key paths within the MP_STATISTIC group, used without beginGroup().
const char kTotalKey[] = "/MP_STATISTIC/Total";
const char kPassKey[] = "/MP_STATISTIC/Pass";
const char kFailKey[] = "/MP_STATISTIC/Fail";
const char kRateKey[] = "/MP_STATISTIC/PassRate";

// Indices into cells_, in the header order Total, Pass, Fail, Pass Rate.
enum Column { kTotal, kPass, kFail, kRate };

} // namespace

analyse::analyse(const QString& appName, QWidget* parent)
    : QWidget(parent), iniFile_(QStringLiteral("%1.ini").arg(appName)) {
    setObjectName(QStringLiteral("analyse"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(tr("MP Statistic: "), this);
    layout->addWidget(label_);

    table_ = new QTableWidget(1, 4, this);
    table_->setObjectName(QStringLiteral("statistic_tableWidget"));
    table_->setHorizontalHeaderLabels({tr("Total"), tr("Pass"), tr("Fail"), tr("Pass Rate")});
    table_->setVerticalHeaderLabels({QStringLiteral("#")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Header height plus one row plus a small margin, so the single row shows without scrolling.
    table_->setMaximumHeight(table_->horizontalHeader()->sizeHint().height() +
                             table_->verticalHeader()->defaultSectionSize() + 4);
    const QString initial[4] = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                                QStringLiteral("N\\A")};
    for (int column = 0; column < 4; ++column) {
        cells_[column] = new QTableWidgetItem(initial[column]);
        cells_[column]->setTextAlignment(Qt::AlignCenter);
        table_->setItem(0, column, cells_[column]);
    }
    layout->addWidget(table_, 1);

    resetButton_ = new QPushButton(tr("Reset"), this);
    resetButton_->setObjectName(QStringLiteral("statistic_reset_pushButton"));
    layout->addWidget(resetButton_);
    // Connects on_statistic_reset_pushButton_clicked to the button by its object name; renaming
    // either one breaks the link.
    QMetaObject::connectSlotsByName(this);
    load();
}

analyse::~analyse() = default;

QString analyse::cell_text(int column) const {
    // An out-of-range column yields an empty string instead of indexing past cells_.
    return column >= 0 && column < 4 ? cells_[column]->text() : QString();
}

bool analyse::statistic_group_exists() const {
    QSettings ini(iniFile_, QSettings::IniFormat);
    return ini.childGroups().contains(QString::fromLatin1(kGroup));
}

void analyse::remove_statistic_group() {
    QSettings ini(iniFile_, QSettings::IniFormat);
    ini.remove(QString::fromLatin1(kGroup));
}

void analyse::load() {
    // Without a stored group the cells keep their initial "0" and "N\A", and nothing is written.
    if (!statistic_group_exists())
        return;
    QSettings ini(iniFile_, QSettings::IniFormat);
    total_ = ini.value(kTotalKey, 0).toUInt();
    pass_ = ini.value(kPassKey, 0).toUInt();
    fail_ = ini.value(kFailKey, 0).toUInt();
    // The rate is stored as a fraction between 0 and 1, not as a percentage.
    passRate_ = ini.value(kRateKey, 0).toFloat();
    show_and_save();
}

void analyse::show_and_save() {
    const float percent = passRate_ * 100.0f;
    // Four significant digits: 2 passes of 3 give 0.6667 × 100, shown as "66.67%".
    cells_[kRate]->setText(QStringLiteral("%1%").arg(static_cast<double>(percent), 0, 'g', 4));
    show_counts_and_save();
}

void analyse::show_counts_and_save() {
    cells_[kTotal]->setText(QString::number(total_));
    cells_[kPass]->setText(QString::number(pass_));
    cells_[kFail]->setText(QString::number(fail_));
    QSettings ini(iniFile_, QSettings::IniFormat);
    ini.setValue(kTotalKey, total_);
    ini.setValue(kPassKey, pass_);
    ini.setValue(kFailKey, fail_);
    ini.setValue(kRateKey, passRate_);
}

void analyse::on_statistic_reset_pushButton_clicked() {
    total_ = pass_ = fail_ = 0;
    passRate_ = 0.0f;
    cells_[kRate]->setText(QStringLiteral("N\\A"));
    show_counts_and_save();
}

void analyse::update_MPtable_result(bool bPass) {
    // When total_ is 0xFFFFFFFF the increment wraps it to 0, so no rate is computed. On that call
    // the cell shows "N\A", and the counts are neither redrawn nor saved.
    const bool wraps = total_ == 0xFFFFFFFFu;
    ++total_;
    if (bPass)
        ++pass_;
    else
        ++fail_;
    if (wraps) {
        cells_[kRate]->setText(tr("N\\A"));
    } else {
        // Example: 9 passes of 10 give 0.9, displayed as "90%".
        passRate_ = static_cast<float>(pass_) / static_cast<float>(total_);
        show_and_save();
    }
    qDebug() << "Total=" << total_ << " Pass=" << pass_ << " Fail=" << fail_
             << " Rate=" << passRate_;
}
