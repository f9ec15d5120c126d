#pragma once
// dump: the window that shows the device-information dump of every attached device and saves
// it as a text file. Created once with the main window, then only shown and hidden.

#include "disklist.h"

#include <QWidget>

#include <functional>

class QTextEdit;
class QToolButton;

class dump : public QWidget {
    Q_OBJECT
public:
    // Asks for the file to save to; an empty name means the operator cancelled.
    using FileChooser = std::function<QString(QWidget* parent)>;

    explicit dump(QWidget* parent = nullptr);
    ~dump() override;

    // Queries every device of `devices` in order on this thread and shows their blocks.
    void show_dump(const Dlist::DLIST_SEL& devices);
    QString text() const;

    // Replaces the save-file dialog (tests).
    void set_file_chooser(FileChooser chooser) { chooser_ = std::move(chooser); }

public slots:
    void on_SaveDump_toolButton_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QToolButton* saveButton_ = nullptr;
    QTextEdit* textEdit_ = nullptr;
    FileChooser chooser_;
};
