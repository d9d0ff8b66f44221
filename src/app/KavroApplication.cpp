#include "app/KavroApplication.h"

#include <QApplication>
#include <QLabel>

int RunKavro(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Kavro"));
    window.setWindowTitle(QStringLiteral("Kavro - by Norvane Software"));
    window.resize(557, 446);
    window.show();
    return app.exec();
}
