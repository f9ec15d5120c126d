/*
 * Shows the pool URL and series taken from the current PoolSettings in two line edits, with a
 * hint, a hidden red problem label and OK/Cancel buttons. settings() returns both texts trimmed.
 * accept() closes the dialog only when the URL is empty or PoolUrl::parse takes it. On a parse
 * failure it shows the error, clears the URL field and keeps the dialog open. On success it
 * rewrites the field with the parsed URL's display form, so a caller reading settings() after
 * exec() gets that form and not the typed text.
 */
#include "serial_pool_dialog.h"

#include "pool_url.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

SerialPoolDialog::SerialPoolDialog(const PoolSettings& current, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SerialPoolDialog"));
    setWindowTitle(tr("Serial pool"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    url_ = new QLineEdit(current.url, this);
    url_->setObjectName(QStringLiteral("pool_url_lineEdit"));
    url_->setPlaceholderText(tr("sqlite:serial_pool.sqlite or postgresql://user@host/database"));
    url_->setMinimumWidth(360);
    series_ = new QLineEdit(current.series, this);
    series_->setObjectName(QStringLiteral("pool_series_lineEdit"));
    series_->setPlaceholderText(tr("the pool's only series"));
    form->addRow(tr("Pool URL"), url_);
    form->addRow(tr("Series"), series_);
    layout->addLayout(form);
    auto* hint = new QLabel(tr("Empty URL: serial numbers from the configure file. The server "
                               "password comes from PGPASSWORD or the pgpass file, never from "
                               "here."),
                            this);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(hint);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("pool_problem_label"));
    problem_->setStyleSheet(QStringLiteral("color: red;"));
    problem_->setWordWrap(true);
    problem_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The label stays hidden until accept() rejects a URL, so an untouched dialog shows no error.
    problem_->hide();
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SerialPoolDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SerialPoolDialog::reject);
    layout->addWidget(buttons);
}

PoolSettings SerialPoolDialog::settings() const {
    // Trimming makes a URL of blanks count as empty, so accept() takes it without parsing.
    return PoolSettings{url_->text().trimmed(), series_->text().trimmed()};
}

void SerialPoolDialog::accept() {
    const PoolSettings chosen = settings();
    if (!chosen.url.isEmpty()) {
        PoolUrl url;
        QString error;
        // Only a non-empty URL reaches the parser; an empty one means serials come from the
        // configuration file.
        if (!PoolUrl::parse(chosen.url, &url, &error)) {
            // The text typed may hold a password: it leaves the box, never to be saved.
            problem_->setText(error);
            problem_->show();
            url_->clear();
            url_->setFocus(Qt::OtherFocusReason);
            return;
        }
        // This runs before QDialog::accept(), so the settings read afterwards already hold the
        // display form.
        url_->setText(url.display());
    }
    // Reached only with an empty URL or one that parsed.
    QDialog::accept();
}
