#include "window/PanelBinding.h"

#include "engine/ControlEngine.h"
#include "window/MainWindow.h"

void ConnectPanel(MainWindow& form, ControlEngine& control) {
    MainWindow* f = &form;
    ControlEngine* c = &control;

    QObject::connect(f, &MainWindow::readRequested, c, &ControlEngine::read);
    QObject::connect(f, &MainWindow::punchRequested, c, &ControlEngine::startPunch);
    QObject::connect(f, &MainWindow::resetRequested, c, &ControlEngine::reset);
    QObject::connect(f, &MainWindow::deleteRequested, c, &ControlEngine::deleteProgram);
    QObject::connect(f, &MainWindow::testProgramRequested, c, &ControlEngine::sendTestProgram);
    QObject::connect(f, &MainWindow::endCharacterRequested, c, &ControlEngine::sendEndCharacter);
    QObject::connect(f, &MainWindow::rtsRequested, c, &ControlEngine::setRts);
    QObject::connect(f, &MainWindow::dtrRequested, c, &ControlEngine::setDtr);
    QObject::connect(f, &MainWindow::xonRequested, c, &ControlEngine::sendXon);
    QObject::connect(f, &MainWindow::xoffRequested, c, &ControlEngine::sendXoff);
    QObject::connect(f, &MainWindow::portChosen, c, &ControlEngine::choosePort);
    // The control owns its settings: the panel writes what it shows into them, and every key
    // it has no control for stays as the control has it.
    QObject::connect(f, &MainWindow::settingsChanged, c, [f, c] {
        ControlSettings s = c->settings();
        f->applyTo(s);
        c->setSettings(s);
    });
    QObject::connect(f, &MainWindow::referenceTextChanged, c,
                     [f, c] { c->setReferenceText(f->referenceLines()); });

    QObject::connect(c, &ControlEngine::statusTextChanged, f, &MainWindow::showStatusText);
    QObject::connect(c, &ControlEngine::statusAlarm, f, &MainWindow::showStatusAlarm);
    // After each transfer the status line sums up what passed the wire.
    // The outcome stays in view until the next transfer starts, below the status line once
    // other texts take it.
    // A port's loss keeps its message in the status line ("COM7 lost, waiting for it to
    // return"), with the outcome below it.
    QObject::connect(c, &ControlEngine::transferEnded, f, [f, c](TransferKind, EndReason reason) {
        const QString summary = c->transferSummary();
        f->showTransferOutcome(summary);
        if (reason != EndReason::PortLost)
            f->showStatusText(summary);
    });
    QObject::connect(c, &ControlEngine::transferStarted, f, &MainWindow::clearTransferOutcome);
    QObject::connect(c, &ControlEngine::portLabelChanged, f, &MainWindow::showPortLabel);
    QObject::connect(c, &ControlEngine::lampChanged, f, &MainWindow::setLamp);
    QObject::connect(c, &ControlEngine::activeLineChanged, f, &MainWindow::showActiveLine);
    QObject::connect(c, &ControlEngine::editIndicatorChanged, f, &MainWindow::setEditIndicator);
    QObject::connect(c, &ControlEngine::errorAdded, f, &MainWindow::addError);
    QObject::connect(c, &ControlEngine::lineMismatch, f,
                     [f](int, const QString&, const QString& expected, bool hasExpected) {
                         f->addExpectedLine(expected, hasExpected);
                     });
    QObject::connect(c, &ControlEngine::errorsCleared, f, &MainWindow::clearErrors);
    QObject::connect(c, &ControlEngine::lineCheckCounted, f, &MainWindow::showLineCheckCounts);
}
