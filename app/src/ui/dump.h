#pragma once
// dump: the window that shows the device-information dump of every attached device and saves
// it as a text file. Created once with the main window, then only shown and hidden.

#include "disklist.h"

#include <QWidget>

#include <functional>

class QTextEdit;
class QThread;
class QToolButton;

class dump : public QWidget {
    Q_OBJECT
public:
    // Asks for the file to save to; an empty name means the operator cancelled.
    using FileChooser = std::function<QString(QWidget* parent)>;

    explicit dump(QWidget* parent = nullptr);
    // Waits for a dump being built.
    ~dump() override;

    // Queries every device of `devices` in order on a thread of its own (a device may keep a
    // query waiting for seconds), then shows their blocks and emits dump_shown(). The records
    // must stay until then. Nothing happens while a dump is being built.
    void show_dump(const Dlist::DLIST_SEL& devices);
    bool building() const { return builder_ != nullptr; }
    QString text() const;

    // Replaces the save-file dialog (tests).
    void set_file_chooser(FileChooser chooser) { chooser_ = std::move(chooser); }

signals:
    void dump_shown();

public slots:
    void on_SaveDump_toolButton_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QToolButton* saveButton_ = nullptr;
    QTextEdit* textEdit_ = nullptr;
    FileChooser chooser_;
    QThread* builder_ = nullptr; // child; set while a dump is being built
};
