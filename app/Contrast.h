#pragma once

// The window model's colours (window/Colours.h) over the application's
// palette, as QColor.

#include "Colours.h"

#include <QColor>
#include <QPalette>

#include <initializer_list>

class QWidget;

using window::SystemColour;

// The colour of `colour` under the application's palette.
QColor ToQColor(SystemColour colour);

// The selected tab's caption and the focused tab's mark under it.
QColor SelectedTabText();
QColor FocusMark();

// Gives `widget` the colour in each of `roles`, in the active and inactive
// groups only: disabled controls keep the style's grey.
void SetTextColour(QWidget *widget, SystemColour colour, std::initializer_list<QPalette::ColorRole> roles);
