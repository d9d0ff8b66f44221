#include "cli/CliCoreApplication.h"

#include <new>

CliCoreApplication::CliCoreApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}

bool CliCoreApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        if (m_outOfMemory && !m_handling) {
            m_handling = true;
            try {
                m_outOfMemory();
            } catch (const std::bad_alloc&) {
                QCoreApplication::exit(1);
            }
        } else {
            QCoreApplication::exit(1);
        }
        return false;
    }
}
