#pragma once

#include <QColor>
#include <QPalette>

#include <initializer_list>

class QWidget;

// WCAG 2 relative luminance and contrast ratio.
double Luminance(const QColor &colour);
double Contrast(const QColor &a, const QColor &b);

// `colour` as it is when it reads at `ratio` against `background`, counted to
// two decimals as contrast checkers show it (Windows' own grey on its face is
// 4.49995:1). Otherwise it is moved towards `ink`, or black or white where the
// ink falls short, until it reads half a point better: the thin strokes of an
// 11-pixel font seldom reach their full colour.
QColor Readable(const QColor &colour, const QColor &background, const QColor &ink, double ratio = 4.5);

// The window's colours by their classic Windows system-colour names. There
// they follow the desktop's theme, so here they are derived from the palette's
// roles, each kept readable against what it is drawn on.
enum class SystemColour { BtnFace, BtnText, BtnHighlight, WindowText, HotLight, GrayText, Gray, Error, Warning };

// The colour of `colour` under the application's palette.
QColor ToQColor(SystemColour colour);

// The caption of the selected tab: the window's text, or its face where the
// tab is lifted to a light grey, whichever reads better, made to read at 7:1
// so that even thin strokes stay above 4.5:1.
QColor SelectedTabText();

// The focused tab is the selected one: its mark is the highlight, made to
// stand out from that tab's face.
QColor FocusMark();

// Gives `widget` the colour in each of `roles`, in the active and inactive
// groups only: disabled controls keep the style's grey.
void SetTextColour(QWidget *widget, SystemColour colour, std::initializer_list<QPalette::ColorRole> roles);
