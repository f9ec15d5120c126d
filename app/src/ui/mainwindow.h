#pragma once

#include <QMainWindow>

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const QString& app_name, QWidget* parent = nullptr);
    ~MainWindow() override;

private:
    QString app_name_;
};
