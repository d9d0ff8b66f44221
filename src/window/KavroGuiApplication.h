#pragma once

#include <QApplication>

// The window program's application object: running out of memory while an event is handled
// (std::bad_alloc thrown by a handler, such as a save or a paste of a huge program) does not end
// the program without a word. The event is dropped, standard error says so, and a message box
// (not modal, so no event loop of its own) tells the user that the last action was not done.
class KavroGuiApplication : public QApplication {
public:
    KavroGuiApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void tellOutOfMemory();

    bool m_telling = false;
};
