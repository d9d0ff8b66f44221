#include "window/KavroGuiApplication.h"

#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <new>

KavroGuiApplication::KavroGuiApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KavroGuiApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        std::fputs("kavro: out of memory: the last action was not done\n", stderr);
        if (!m_telling) {
            m_telling = true;
            QTimer::singleShot(0, this, &KavroGuiApplication::tellOutOfMemory);
        }
        return false;
    }
}

void KavroGuiApplication::tellOutOfMemory() {
    try {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kavro"),
                                    QStringLiteral("Out of memory: the last action was not done. "
                                                   "Save what you need and lower MaxProgramMB."));
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [this] { m_telling = false; });
        box->open();
    } catch (const std::bad_alloc&) {
        m_telling = false;
    }
}
