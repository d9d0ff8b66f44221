#pragma once

#include "tape/ProgramMemory.h"
#include "device/CommPort.h"
#include "engine/PortControl.h"
#include "support/FakePanel.h"
#include "support/FakeSerialDevice.h"
#include "tape/TapeCodes.h"
#include "engine/TransferController.h"
#include "engine/TransferState.h"

#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

// The transfer side of one panel over a fake device: port COM1 open, 9600 8N1, "Xon/Xoff",
// ASCII, "#20". The punch's plain pauses are recorded instead of waited for.
class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTransferState();
        auto fake = std::make_unique<FakeSerialDevice>();
        device = fake.get();
        comm = std::make_unique<CommPort>(
            std::move(fake), [](int n) { return QStringLiteral("/dev/fake%1").arg(n); });
        port = std::make_unique<PortControl>(*comm, panel);
        transfer = std::make_unique<TransferController>(*comm, *port, panel);
        transfer->punch().setPause([this](int ms) {
            pauses.append(ms);
            if (ms == ProgramPunch::kEndCharPauseMs)
                writtenAtEndCharPause = device->written();
        });
        panel.select(PickList::Baud, QStringLiteral("9600"));
        panel.select(PickList::DataBits, QStringLiteral("8"));
        panel.select(PickList::StopBits, QStringLiteral("1"));
        panel.select(PickList::Parity, QStringLiteral("None"));
        panel.select(PickList::Mode, QStringLiteral("Xon/Xoff"));
        panel.select(PickList::Format, QStringLiteral("ASCII"));
        panel.select(PickList::EndChar, QStringLiteral("#20"));
        port->SetPortNumber(1);
        port->OpenPort();
        device->clearRecord();
    }

    void TearDown() override {
        transfer.reset();
        port.reset();
        comm.reset();
        ResetTransferState();
    }

    TransferCommands& commands() { return transfer->commands(); }
    ProgramReceiver& receiver() { return transfer->receiver(); }
    ProgramPunch& punch() { return transfer->punch(); }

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

    QStringList lines() const { return panel.memory.lines(); }
    void setProgram(const QStringList& program) { panel.memory.setLines(program); }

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

    FakePanel panel;
    FakeSerialDevice* device = nullptr;
    std::unique_ptr<CommPort> comm;
    std::unique_ptr<PortControl> port;
    std::unique_ptr<TransferController> transfer;
    QList<int> pauses;
    QByteArray writtenAtEndCharPause;
};
