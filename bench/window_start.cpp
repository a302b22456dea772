// Starts the key window as the program does, lets it be shown, and quits:
// the start-up cost of the real window, for timing from outside.
#include "DisplayCheck.h"
#include "RSAForm.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    DisplayStart start(argc, argv);
    QApplication app(start.Argc(), start.Argv());
    start.Started();
    TForm2 form({});
    form.show();
    QTimer::singleShot(0, &app, &QApplication::quit);
    return QApplication::exec();
}
