/*
 * A window that builds the device dump text on a worker thread, shows it when done, and saves the
 * shown text to a file the operator picks. show_dump() owns at most one builder thread at a time.
 * The finished handler clears it on the window's thread, and the destructor waits for one still
 * running.
 */
#include "dump.h"

#include "dump_text.h"
#include "qmsgbox.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QTextEdit>
#include <QTextStream>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <string>

dump::dump(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("dump"));
    setWindowTitle(tr("Dump Device Information"));
    setWindowIcon(QIcon(QStringLiteral(":/icon_src/flash_drive.ico")));
    setStyleSheet(QStringLiteral("QTextEdit\n{\nbackground-color: rgb(255, 255, 255); /*must "
                                 "needed*/\n}\n\n#dump\n{\nbackground-color: rgb(248, 248, "
                                 "248);\n}"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    saveButton_ = new QToolButton(this);
    saveButton_->setObjectName(QStringLiteral("SaveDump_toolButton"));
    saveButton_->setIcon(QIcon(QStringLiteral(":/icon_src/save32.png")));
    saveButton_->setText(QStringLiteral("..."));
    row->addWidget(saveButton_);
    row->addStretch(1);
    layout->addLayout(row);
    textEdit_ = new QTextEdit(this);
    textEdit_->setObjectName(QStringLiteral("Dump_textEdit"));
    textEdit_->setFont(QFont(QStringLiteral("Consolas"), 11));
    layout->addWidget(textEdit_);
    resize(640, 480);

    // The save dialog sits behind chooser_, so saving uses whatever function it holds; an empty
    // chooser_ or a cancelled dialog saves nothing.
    chooser_ = [](QWidget* parent) {
        return QFileDialog::getSaveFileName(parent, tr("Save Dump Device Information to ..."),
                                            QStringLiteral("//"), tr("TEXT files(*.txt)"));
    };
    QMetaObject::connectSlotsByName(this);
}

dump::~dump() {
    // Blocks until a running builder has ended before the window's members go away.
    if (builder_)
        builder_->wait();
}

void dump::show_dump(const Dlist::DLIST_SEL& devices) {
    // A request made while a dump is being built is ignored; the text shown comes from the first
    // request.
    if (builder_)
        return;
    // Shared between the thread's lambda and the finished handler, so the text outlives whichever
    // of them ends last.
    auto text = std::make_shared<std::string>();
    builder_ =
        QThread::create([devices, text] { *text = build_dump_text(devices, DumpEcho::None); });
    builder_->setParent(this);
    // Queued: the text reaches the widgets on this window's thread.
    connect(builder_, &QThread::finished, this, [this, text] {
        // Waits for the thread to end completely before scheduling its deletion and clearing
        // builder_ for the next request.
        builder_->wait();
        builder_->deleteLater();
        builder_ = nullptr;
        textEdit_->setPlainText(QString::fromStdString(*text));
        show();
        emit dump_shown();
    });
    builder_->start();
}

QString dump::text() const {
    return textEdit_->toPlainText();
}

void dump::on_SaveDump_toolButton_clicked() {
    const QString fileName = chooser_ ? chooser_(this) : QString();
    if (fileName.isEmpty())
        return;
    QFile file(fileName);
    // Truncate replaces the contents of an existing file.
    bool saved = file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate);
    if (saved) {
        QTextStream out(&file);
        out << textEdit_->toPlainText();
        out.flush();
        // A full disk must not pass for a saved dump.
        saved = out.status() == QTextStream::Ok && file.flush();
        file.close();
        saved = saved && file.error() == QFileDevice::NoError;
    }
    if (!saved)
        qmsgbox_fail(tr("Save %1 failed!").arg(fileName));
}

void dump::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
}
