#pragma once
// Pieces the hand-built forms share. Every widget carries the object name that the tests and
// connectSlotsByName find it by.

#include <QString>

class QGridLayout;
class QLabel;
class QLineEdit;
class QWidget;

QLabel* named_label(const char* name, const QString& text, QWidget* parent);
QLineEdit* named_line_edit(const char* name, QWidget* parent);

// A label and its field side by side, the field in the column after the label's.
void add_labelled_field(QGridLayout* grid, int row, int column, QWidget* label, QWidget* field);
