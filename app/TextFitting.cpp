/*
 * Makes text fit the room a widget gives it, measuring with QFontMetrics and giving way in small
 * steps. FitFont changes the widget's font, FitPaths changes the text itself, and ComboTextWidth
 * works out the width an editable combo box has for text. Nothing is kept between calls.
 */
#include "TextFitting.h"

#include "Layout.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>

#include <algorithm>

void FitFont(QWidget *widget, const QString &text, int width)
{
    QFont font = widget->font();
    // The first pass sets 100, so stretches of 100, 95, 90 and 85 are tried in turn. The height
    // shrinks after that, and a font set in points, whose pixelSize is -1, skips that loop.
    for (int stretch = 100; stretch >= 85 && QFontMetrics(font).horizontalAdvance(text) > width; stretch -= 5)
        font.setStretch(stretch);
    while (font.pixelSize() > window::layout::SmallestFontPixels && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setPixelSize(font.pixelSize() - 1);
    widget->setFont(font);
}

int ComboTextWidth(const QComboBox *combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = true;
    option.frame = true;
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    // QLineEdit's own side margins and the cursor.
    return field.width() - 2 * 2 - 1;
}

QString FitPaths(const QString &text, QStringList paths, const QFontMetrics &metrics, const QSize &box)
{
    const auto fits = [&](const QString &candidate) {
        const QRect used = metrics.boundingRect(QRect(0, 0, box.width(), 1 << 20),
                                                Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, candidate);
        return used.width() <= box.width() && used.height() <= box.height();
    };
    if (fits(text))
        return text;
    // An empty path would match at every position without moving `at` on, and the loop below would
    // not end.
    paths.removeAll(QString());
    // Longest first, so a path that contains another is matched whole.
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // A 300-pixel box tries 300, 294, 288 and so on; if no width helps, the full text is returned.
    for (int width = box.width(); width > 0; width -= 6) {
        QString shortened;
        for (qsizetype at = 0; at < text.size();) {
            const auto path = std::find_if(paths.cbegin(), paths.cend(),
                                           [&](const QString &p) { return QStringView(text).sliced(at).startsWith(p); });
            if (path == paths.cend()) {
                shortened += text.at(at++);
                continue;
            }
            shortened += metrics.elidedText(*path, Qt::ElideMiddle, width);
            at += path->size();
        }
        if (fits(shortened))
            return shortened;
    }
    return text;
}
