#include "Contrast.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

QColor Mix(const QColor &from, const QColor &to, double share)
{
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * share),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * share),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * share));
}

// A palette is dark when its text is lighter than the face behind it.
bool IsDark(const QPalette &palette)
{
    return Luminance(palette.color(QPalette::WindowText)) > Luminance(palette.color(QPalette::Window));
}

// `background` with `toward` mixed in until the two stand `ratio` apart; black
// or white where `toward` is too close to the background to get there.
QColor Apart(const QColor &background, const QColor &toward, double ratio)
{
    for (const QColor &target :
         {toward, Luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white)}) {
        for (int step = 1; step <= 100; ++step) {
            const QColor mixed = Mix(background, target, step / 100.0);
            if (Contrast(mixed, background) >= ratio)
                return mixed;
        }
    }
    return toward;
}

} // namespace

double Luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double Contrast(const QColor &a, const QColor &b)
{
    const double first = Luminance(a);
    const double second = Luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor Readable(const QColor &colour, const QColor &background, const QColor &ink, double ratio)
{
    if (Contrast(colour, background) >= ratio - 0.005)
        return colour;
    const double goal = ratio + 0.5;
    QColor target = ink;
    if (Contrast(ink, background) < goal)
        target = Luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 1; step <= 100; ++step) {
        const QColor mixed = Mix(colour, target, step / 100.0);
        if (Contrast(mixed, background) >= goal)
            return mixed;
    }
    return target;
}

QColor ToQColor(SystemColour colour)
{
    const QPalette palette = QGuiApplication::palette();
    const QColor face = palette.color(QPalette::Button);
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::WindowText);
    // Anti-aliasing draws light strokes on a dark face thinner than their
    // colour, so a dark palette keeps half a point in hand.
    const double ratio = IsDark(palette) ? 5.0 : 4.5;
    switch (colour) {
    case SystemColour::BtnFace: return face;
    case SystemColour::BtnText:
        return Readable(palette.color(QPalette::ButtonText), base, palette.color(QPalette::Text), ratio);
    case SystemColour::BtnHighlight: {
        // Selected tab: a shade lighter than the face. On a dark face that
        // shade is too faint to tell the tabs apart, and a mid grey leaves no
        // caption colour readable, so it is lifted well clear of the face.
        const QColor light = palette.color(QPalette::Light);
        if (IsDark(palette))
            return Readable(light, face, Qt::white, 4.5);
        // White on #EFEFEF is 1.15:1 and reads as a lighter tab. Where Light
        // is the face, or nearly (qt6ct's airy, black on white), the
        // highlight is mixed in only until the tab is clearly apart, so that
        // on a light face it stays light behind a dark caption.
        if (Contrast(light, face) >= 1.1)
            return light;
        return Apart(face, palette.color(QPalette::Highlight), 1.3);
    }
    case SystemColour::WindowText: return Readable(text, face, text, ratio);
    case SystemColour::HotLight: return Readable(palette.color(QPalette::Link), face, text, ratio);
    // Windows' grey (#6D6D6D on #EFEFEF) lies this far from the face to the text.
    case SystemColour::GrayText: return Readable(Mix(face, text, 0.544), face, text, ratio);
    // #808080 on white: halfway from the edit's base to its text.
    case SystemColour::Gray:
        return Readable(Mix(base, palette.color(QPalette::Text), 0.5), base, palette.color(QPalette::Text), ratio);
    // Qt has no error role: a plain red, made readable on this face.
    case SystemColour::Error: return Readable(QColor(0xC0, 0x00, 0x00), face, text, ratio);
    // Nor a warning role: an amber, made readable on this face as the red is.
    case SystemColour::Warning: return Readable(QColor(0xB3, 0x59, 0x00), face, text, ratio);
    }
    return {};
}

QColor SelectedTabText()
{
    const QColor background = ToQColor(SystemColour::BtnHighlight);
    const QColor text = ToQColor(SystemColour::WindowText);
    const QColor face = ToQColor(SystemColour::BtnFace);
    const QColor ink = Contrast(text, background) >= Contrast(face, background) ? text : face;
    return Readable(ink, background, ink, 7.0);
}

QColor FocusMark()
{
    return Readable(QGuiApplication::palette().color(QPalette::Highlight), ToQColor(SystemColour::BtnHighlight),
                    SelectedTabText(), 3.0);
}

void SetTextColour(QWidget *widget, SystemColour colour, std::initializer_list<QPalette::ColorRole> roles)
{
    QPalette palette = widget->palette();
    const QColor c = ToQColor(colour);
    for (const auto role : roles) {
        palette.setColor(QPalette::Active, role, c);
        palette.setColor(QPalette::Inactive, role, c);
    }
    widget->setPalette(palette);
}
