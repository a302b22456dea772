/*
 * Turns the window model's colour choices into QColor. Each call reads the application's palette
 * afresh, hands it to the model as 16-bit channels and converts the answer back, so a colour
 * fetched earlier does not follow a later palette change.
 */
#include "Contrast.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace {

// QColor keeps 16 bits a channel, as Rgb16 does: nothing is lost either way.
window::Rgb16 Plain(const QColor &colour)
{
    const QRgba64 rgb = colour.toRgb().rgba64();
    return {rgb.red(), rgb.green(), rgb.blue()};
}

// Only red, green and blue come from the model; alpha 0xFFFF makes the result fully opaque.
QColor ToQColor(window::Rgb16 colour) { return QColor(QRgba64::fromRgba64(colour.red, colour.green, colour.blue, 0xFFFF)); }

window::Palette ApplicationPalette()
{
    const QPalette palette = QGuiApplication::palette();
    const auto role = [&palette](QPalette::ColorRole r) { return Plain(palette.color(r)); };
    // Filled by position, so this order has to match window::Palette.
    return {role(QPalette::Window),     role(QPalette::Button), role(QPalette::Base),
            role(QPalette::WindowText), role(QPalette::ButtonText), role(QPalette::Text),
            role(QPalette::Light),      role(QPalette::Highlight), role(QPalette::Link)};
}

} // namespace

QColor ToQColor(SystemColour colour) { return ToQColor(window::PaletteColour(ApplicationPalette(), colour)); }

QColor SelectedTabText() { return ToQColor(window::SelectedTabText(ApplicationPalette())); }

QColor FocusMark() { return ToQColor(window::FocusMark(ApplicationPalette())); }

void SetTextColour(QWidget *widget, SystemColour colour, std::initializer_list<QPalette::ColorRole> roles)
{
    // A copy: the widget changes only at setPalette, and roles not listed keep their colours.
    QPalette palette = widget->palette();
    const QColor c = ToQColor(colour);
    for (const auto role : roles) {
        palette.setColor(QPalette::Active, role, c);
        palette.setColor(QPalette::Inactive, role, c);
    }
    widget->setPalette(palette);
}
