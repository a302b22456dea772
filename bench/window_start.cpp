// Starts the key window, lets it be shown, and quits: the start-up cost of
// the real window, for timing from outside.
#include "RSAForm.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TForm2 form({});
    form.show();
    QTimer::singleShot(0, &app, &QApplication::quit);
    return QApplication::exec();
}
