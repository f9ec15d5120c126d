#pragma once
// SerialPoolDialog: the "Serial pool" setting of the PG settings menu. The operator gives the
// pool's URL (empty: serials from the configuration file's counter) and, when the pool holds
// several series, the series; a URL the tool could not use (a password in it among others) is
// refused in the dialog, so that only usable settings reach the ini.

#include "pool_settings.h"

#include <QDialog>

class QLabel;
class QLineEdit;

class SerialPoolDialog : public QDialog {
    Q_OBJECT
public:
    explicit SerialPoolDialog(const PoolSettings& current, QWidget* parent = nullptr);

    // The settings as accepted.
    PoolSettings settings() const;

    QLineEdit* url_edit() const { return url_; }
    QLineEdit* series_edit() const { return series_; }
    QLabel* problem_label() const { return problem_; }

public slots:
    void accept() override;

private:
    QLineEdit* url_ = nullptr;
    QLineEdit* series_ = nullptr;
    QLabel* problem_ = nullptr;
};
