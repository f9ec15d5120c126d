/*
 * Maps each platform key to a style-sheet resource path, then applies the chosen sheet's UTF-8
 * text, cut at its first NUL byte, to a widget.
 */
#include "quihelper.h"

#include <QFile>
#include <QWidget>

QUiHelper::QUiHelper() {
    sheets_.insert(Windows, QStringLiteral(":/stylesheet/qss/stylesheet_win.qss"));
    sheets_.insert(Mac, QStringLiteral(":/stylesheet/qss/stylesheet_mac.qss"));
}

bool QUiHelper::apply_style_sheet(QWidget* widget, Platform platform) const {
    QFile file(sheets_.value(platform));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    widget->setStyleSheet(QString::fromUtf8(text));
    return true;
}
