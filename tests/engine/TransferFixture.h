#pragma once

#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "support/FakeSerialDevice.h"
#include "tape/ProgramMemory.h"
#include "tape/TapeCodes.h"

#include <QCoreApplication>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// One control over a fake device: port COM1 open, 9600 8N1, "Xon/Xoff", ASCII, "#20". The punch's
// plain pauses are recorded instead of waited for; status texts are recorded as they are shown.
class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto fake = std::make_unique<FakeSerialDevice>();
        device = fake.get();
        engine = std::make_unique<ControlEngine>(
            std::move(fake), [](int n) { return QStringLiteral("/dev/fake%1").arg(n); });
        engine->punch().setPause([this](int ms) {
            pauses.append(ms);
            if (ms == ProgramPunch::kEndCharPauseMs)
                writtenAtEndCharPause = device->written();
        });
        engine->punch().setLineWait([this](int) { ++lineWaits; });
        QObject::connect(engine.get(), &ControlEngine::statusTextChanged,
                         [this](const QString& text) { statusHistory.append(text); });
        QObject::connect(engine.get(), &ControlEngine::pendingEventsProcessed, [this] {
            ++eventPasses;
            if (duringEventPass)
                duringEventPass();
        });
        ControlSettings s;
        s.baudRate = 9600;
        s.dataBits = 8;
        s.stopBits = 1;
        s.parity = Parity::None;
        s.handshake = Handshake::XonXoff;
        s.formatType = TapeAscii;
        s.endCharacter = EndCharacter::Dc4;
        engine->setSettings(s);
        port().SetPortNumber(1);
        port().OpenPort();
        device->clearRecord();
    }

    void TearDown() override {
        duringEventPass = nullptr;
        engine.reset();
    }

    TransferCommands& commands() { return engine->commands(); }
    ProgramReceiver& receiver() { return engine->receiver(); }
    ProgramPunch& punch() { return engine->punch(); }
    PortControl& port() { return engine->port(); }
    CommPort& comm() { return engine->comm(); }
    WireRecorder& recorder() { return engine->recorder(); }
    TransferState& state() { return engine->state(); }
    ProgramMemory& memory() { return engine->programMemory(); }

    // Changes the settings as the panel would, one field at a time.
    void change(const std::function<void(ControlSettings&)>& edit) {
        ControlSettings s = engine->settings();
        edit(s);
        engine->setSettings(s);
    }
    void selectHandshake(const QString& text) {
        change([&](ControlSettings& s) { s.handshake = SettingsText::toHandshake(text); });
    }
    void selectTapeCode(const QString& text) {
        change([&](ControlSettings& s) { s.formatType = int(SettingsText::tapeCodes().indexOf(text)); });
    }
    void selectEndChar(const QString& text) {
        change([&](ControlSettings& s) { s.endCharacter = SettingsText::toEndCharacter(text); });
    }

    // Runs at every pass through pending events inside a long operation, so a test can act
    // "during" a received block or a punch.
    std::function<void()> duringEventPass;

    // Bytes arrive from the host in one piece and the port's receive events run.
    void receive(const QByteArray& bytes, int maxPasses = 100) {
        device->feed(bytes);
        deliver(maxPasses);
    }
    void deliver(int maxPasses = 100) {
        for (int pass = 0; pass < maxPasses; ++pass) {
            QCoreApplication::processEvents();
            if (device->bytesAvailable() == 0)
                break;
        }
        QCoreApplication::processEvents();
    }

    // READ, then forget what READ itself wrote.
    void read() {
        commands().ReadButtonClick();
        device->clearRecord();
    }

    QStringList lines() const { return engine->programMemory().lines(); }
    void setProgram(const QStringList& program) { engine->programMemory().setLines(program); }

    // The log entries of the device that start with one of these prefixes, in order.
    QStringList logOf(const QStringList& prefixes) const {
        QStringList picked;
        for (const QString& entry : device->log())
            for (const QString& prefix : prefixes)
                if (entry.startsWith(prefix))
                    picked.append(entry);
        return picked;
    }

    static QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

    FakeSerialDevice* device = nullptr;
    std::unique_ptr<ControlEngine> engine;
    QList<int> pauses;
    int lineWaits = 0;
    QByteArray writtenAtEndCharPause;
    QStringList statusHistory;
    int eventPasses = 0;
};
