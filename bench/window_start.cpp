// Starts the key window as the program does and runs it until its first
// frame is painted: the start-up cost of the real window, timed from outside.
#include "DisplayCheck.h"
#include "FirstFrame.h"
#include "RSAForm.h"

#include <QApplication>

int main(int argc, char **argv)
{
    DisplayStart start(argc, argv);
    QApplication app(start.Argc(), start.Argv());
    start.Started();
    FirstFrame frame(app);
    TForm2 form({});
    form.show();
    return QApplication::exec();
}
