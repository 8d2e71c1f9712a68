#include "main_window.h"

#include <QApplication>

int run_app(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow w;
    w.show();
    return app.exec();
}
