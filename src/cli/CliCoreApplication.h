#pragma once

#include <QCoreApplication>
#include <functional>

// kavro-cli's application object: running out of memory while an event is handled
// (std::bad_alloc thrown by a handler) does not end the program without a word; the event is
// dropped and outOfMemory runs instead, once.
class CliCoreApplication : public QCoreApplication {
public:
    CliCoreApplication(int& argc, char** argv);

    void setOutOfMemoryHandler(std::function<void()> handler) {
        m_outOfMemory = std::move(handler);
    }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::function<void()> m_outOfMemory;
    bool m_handling = false;
};
