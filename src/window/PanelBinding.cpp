#include "window/PanelBinding.h"

#include "engine/ControlEngine.h"
#include "window/TMainForm.h"

void ConnectPanel(TMainForm& form, ControlEngine& control) {
    TMainForm* f = &form;
    ControlEngine* c = &control;

    QObject::connect(f, &TMainForm::readRequested, c, &ControlEngine::read);
    QObject::connect(f, &TMainForm::punchRequested, c, &ControlEngine::startPunch);
    QObject::connect(f, &TMainForm::resetRequested, c, &ControlEngine::reset);
    QObject::connect(f, &TMainForm::deleteRequested, c, &ControlEngine::deleteProgram);
    QObject::connect(f, &TMainForm::testProgramRequested, c, &ControlEngine::sendTestProgram);
    QObject::connect(f, &TMainForm::endCharacterRequested, c, &ControlEngine::sendEndCharacter);
    QObject::connect(f, &TMainForm::rtsRequested, c, &ControlEngine::setRts);
    QObject::connect(f, &TMainForm::dtrRequested, c, &ControlEngine::setDtr);
    QObject::connect(f, &TMainForm::xonRequested, c, &ControlEngine::sendXon);
    QObject::connect(f, &TMainForm::xoffRequested, c, &ControlEngine::sendXoff);
    QObject::connect(f, &TMainForm::portChosen, c, &ControlEngine::choosePort);
    // The control owns its settings: the panel writes what it shows into them, and every key
    // it has no control for stays as the control has it.
    QObject::connect(f, &TMainForm::settingsChanged, c, [f, c] {
        ControlSettings s = c->settings();
        f->applyTo(s);
        c->setSettings(s);
    });
    QObject::connect(f, &TMainForm::referenceTextChanged, c,
                     [f, c] { c->setReferenceText(f->referenceLines()); });

    QObject::connect(c, &ControlEngine::statusTextChanged, f, &TMainForm::showStatusText);
    QObject::connect(c, &ControlEngine::statusAlarm, f, &TMainForm::showStatusAlarm);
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
    QObject::connect(c, &ControlEngine::transferStarted, f, &TMainForm::clearTransferOutcome);
    QObject::connect(c, &ControlEngine::portLabelChanged, f, &TMainForm::showPortLabel);
    QObject::connect(c, &ControlEngine::lampChanged, f, &TMainForm::setLamp);
    QObject::connect(c, &ControlEngine::activeLineChanged, f, &TMainForm::showActiveLine);
    QObject::connect(c, &ControlEngine::editIndicatorChanged, f, &TMainForm::setEditIndicator);
    QObject::connect(c, &ControlEngine::errorAdded, f, &TMainForm::addError);
    QObject::connect(c, &ControlEngine::lineMismatch, f,
                     [f](int, const QString&, const QString& expected, bool hasExpected) {
                         f->addExpectedLine(expected, hasExpected);
                     });
    QObject::connect(c, &ControlEngine::errorsCleared, f, &TMainForm::clearErrors);
    QObject::connect(c, &ControlEngine::lineCheckCounted, f, &TMainForm::showLineCheckCounts);
}
