#pragma once

#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "support/ControlEngineTestSeam.h"
#include "support/EventLoop.h"
#include "support/FakeSerialDevice.h"
#include "tape/ProgramMemory.h"
#include "tape/TapeCodes.h"

#include <QCoreApplication>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// One control over a fake device: port COM1 open, 9600 8N1, "Xon/Xoff", ASCII, "#20". The punch's
// pause before DC4 is kEndPauseMs; status texts and transfer ends are recorded as they come.
class TransferFixture : public ::testing::Test {
protected:
    static constexpr int kEndPauseMs = 20;

    void SetUp() override {
        auto fake = std::make_unique<FakeSerialDevice>();
        device = fake.get();
        engine = std::make_unique<ControlEngine>(
            std::move(fake), [](int n) { return QStringLiteral("/dev/fake%1").arg(n); });
        ControlEngineTestSeam::setEndCharacterPauseMs(*engine, kEndPauseMs);
        QObject::connect(engine.get(), &ControlEngine::statusTextChanged,
                         [this](const QString& text) { statusHistory.append(text); });
        QObject::connect(engine.get(), &ControlEngine::transferEnded,
                         [this](TransferKind kind, EndReason reason) {
                             ended.append({kind, reason});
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
        engine->switchPort(1);
        device->clearRecord();
    }

    void TearDown() override { engine.reset(); }

    CommPort& comm() { return engine->comm(); }
    WireRecorder& recorder() { return engine->recorder(); }
    ProgramMemory& memory() { return engine->programMemory(); }
    ControlMode mode() const { return engine->mode(); }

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
        change([&](ControlSettings& s) {
            s.formatType = int(SettingsText::tapeCodes().indexOf(text));
        });
    }
    void selectEndChar(const QString& text) {
        change([&](ControlSettings& s) { s.endCharacter = SettingsText::toEndCharacter(text); });
    }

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
        engine->read();
        device->clearRecord();
    }

    // PUNCH, and the event loop runs until the punch has ended (its end character is out).
    void punch() {
        const qsizetype before = ended.size();
        engine->startPunch();
        ASSERT_TRUE(runUntilEnded(before)) << "the punch did not end";
    }
    // Runs the event loop until a transfer ended after the first `before` ends.
    bool runUntilEnded(qsizetype before, int limitMs = 10000) {
        return RunEventsUntil([&] { return ended.size() > before; }, limitMs);
    }

    // A punch that runs, held by the feed hold before its first line: the control is punching.
    void StartHeldPunch() {
        ControlEngineTestSeam::setFeedHold(*engine, true);
        setProgram({QStringLiteral("N1")});
        engine->startPunch();
        ASSERT_EQ(engine->mode(), ControlMode::Punching);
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
    QStringList statusHistory;
    QList<std::pair<TransferKind, EndReason>> ended;
};
