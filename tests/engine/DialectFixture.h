#pragma once

#include "DncPort.h"

#include "device/serial/PosixSerialDevice.h"
#include "engine/ControlEngine.h"
#include "support/ControlEngineTestSeam.h"
#include "support/EventLoop.h"
#include "wire/WireEvent.h"
#include "wire/WireRing.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

// Whether the control's recording holds an alarm mark with this text.
inline bool AlarmRecorded(const ControlEngine& engine, const QString& text) {
    const WireRing& ring = engine.recorder().ring();
    for (qint64 seq = ring.firstSeq(); seq < ring.endSeq(); ++seq) {
        const std::optional<WireEvent> e = ring.event(seq);
        if (e && e->kind == WireEventKind::Alarm && e->bytes() == text.toUtf8())
            return true;
    }
    return false;
}

// One control playing a control family on a pty, 115200 8N1, Xon/Xoff, with the DNC host tool's
// core on the master side (run in a thread by the test). Transfer ends, alarms shown in red and
// the bytes Kavro sent are recorded.
class DialectFixture : public ::testing::Test {
protected:
    static constexpr int kLimitMs = 20000; // against hanging only

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(hostPort.openPty(error)) << error;
        const QString path = QString::fromStdString(hostPort.slavePath());
        engine = std::make_unique<ControlEngine>(std::make_unique<PosixSerialDevice>(),
                                                 [path](int) { return path; });
        QObject::connect(engine.get(), &ControlEngine::transferEnded,
                         [this](TransferKind, EndReason reason) { ended.append(reason); });
        QObject::connect(engine.get(), &ControlEngine::statusAlarm,
                         [this](const QString& text) { redTexts.append(text); });
    }
    void TearDown() override {
        if (hostThread.joinable())
            hostThread.join();
        engine.reset();
    }

    // The family and its options; the port opens.
    void play(ControlFamily family, const std::function<void(ControlSettings&)>& edit = {}) {
        ControlSettings s;
        s.baudRate = 115200;
        s.dataBits = 8;
        s.stopBits = 1;
        s.parity = Parity::None;
        s.handshake = Handshake::XonXoff;
        s.formatType = 0;
        s.control = family;
        if (edit)
            edit(s);
        engine->setSettings(s);
        engine->switchPort(1);
        ASSERT_TRUE(engine->comm().Active());
    }

    void runHost(std::function<void()> host) { hostThread = std::thread(std::move(host)); }
    // The event loop runs until the transfer has ended (and what Kavro wrote has left), then the
    // host's thread is joined.
    bool runUntilEnded() {
        const bool done = RunEventsUntil(
            [&] { return !engine->activeTransfer() && engine->comm().OutQueCount() == 0; },
            kLimitMs);
        if (hostThread.joinable())
            hostThread.join();
        return done;
    }
    // Whatever Kavro wrote that the host's core has not read.
    QByteArray restFromKavro(int quietMs = 150) {
        QByteArray bytes;
        unsigned char buffer[256];
        ssize_t n = 0;
        while ((n = hostPort.readSome(buffer, sizeof buffer, quietMs)) > 0)
            bytes.append(reinterpret_cast<const char*>(buffer), n);
        return bytes;
    }
    QStringList memory() const { return engine->programMemory().lines(); }
    static QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

    DncPort hostPort;
    std::unique_ptr<ControlEngine> engine;
    std::thread hostThread;
    QList<EndReason> ended;
    QStringList redTexts;
};
