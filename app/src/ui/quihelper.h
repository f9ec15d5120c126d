#pragma once
// QUiHelper: loads a style sheet from a resource and applies it to a widget.

#include <QMap>
#include <QString>

class QWidget;

class QUiHelper {
public:
    // Platform keys of the style sheet map.
    enum Platform { Windows = 0, Mac = 1 };

    QUiHelper();

    // Applies the style sheet of `platform` to `widget`, read whole and cut at the first NUL
    // byte. A resource that cannot be opened leaves the widget as it is. False then.
    bool apply_style_sheet(QWidget* widget, Platform platform = Windows) const;

private:
    QMap<int, QString> sheets_;
};
