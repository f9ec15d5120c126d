/*
 * Builds the named widgets of the hand-built forms: each gets its parent and an object name, and
 * add_labelled_field places a label and field pair in adjacent grid columns.
 */
#include "form_widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

QLabel* named_label(const char* name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLineEdit* named_line_edit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// The field always goes one column right of the label: a pair at column 2 fills columns 2 and 3.
void add_labelled_field(QGridLayout* grid, int row, int column, QWidget* label, QWidget* field) {
    grid->addWidget(label, row, column);
    grid->addWidget(field, row, column + 1);
}
