#pragma once
// analyse: the production statistics panel. While statistics are on, every finished device
// counts as a pass or a fail; the panel shows the totals and the pass rate and keeps them in
// the group "MP_STATISTIC" of the tool's ini file, so that they survive a restart.

#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class analyse : public QWidget {
    Q_OBJECT
public:
    // `appName` names the ini file ("<appName>.ini"). Loads the stored counts when there are.
    explicit analyse(const QString& appName, QWidget* parent = nullptr);
    ~analyse() override;

    bool statistic_group_exists() const;
    void remove_statistic_group();

    std::uint32_t total() const { return total_; }
    std::uint32_t pass() const { return pass_; }
    std::uint32_t fail() const { return fail_; }
    // The cells' texts in column order: total, pass, fail, pass rate.
    QString cell_text(int column) const;

public slots:
    void update_MPtable_result(bool bPass);
    void on_statistic_reset_pushButton_clicked();

private:
    void load();
    void show_and_save();
    void show_counts_and_save();

    QTableWidget* table_ = nullptr;
    QLabel* label_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QTableWidgetItem* cells_[4] = {};
    std::uint32_t total_ = 0;
    std::uint32_t pass_ = 0;
    std::uint32_t fail_ = 0;
    float passRate_ = 0.0f;
    QString iniFile_;
};
