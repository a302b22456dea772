#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

class QComboBox;
class QFontMetrics;
class QWidget;

// The design's 11-pixel font runs wider in some families (DejaVu Sans):
// narrow it, then shrink it, until `text` fits in `width`.
void FitFont(QWidget *widget, const QString &text, int width);

// The room an editable combo box leaves for its text.
int ComboTextWidth(const QComboBox *combo);

// `text` with each of `paths` shortened in the middle, the same amount for
// all, until the word-wrapped text fits `box`. Qt elides a single line only.
QString FitPaths(const QString &text, QStringList paths, const QFontMetrics &metrics, const QSize &box);
