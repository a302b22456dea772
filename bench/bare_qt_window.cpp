// The floor for any Qt Widgets program: one window with one label, shown,
// until its first frame is painted.
#include "FirstFrame.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    FirstFrame frame(app);
    QLabel window(QStringLiteral("Hello"));
    window.show();
    return QApplication::exec();
}
