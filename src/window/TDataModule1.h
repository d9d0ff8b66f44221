#pragma once

#include "device/CommPort.h"

#include <QObject>
#include <memory>

// The data module: owns the one serial port object Comm1 for the whole run. It is created first
// at start-up, with the port closed; destroying it closes the port.
class TDataModule1 : public QObject {
    Q_OBJECT
public:
    TDataModule1(std::unique_ptr<SerialDevice> device, PortPathResolver resolver,
                 QObject* parent = nullptr);
    ~TDataModule1() override;

    CommPort& Comm1() { return *m_comm1; }

private:
    void DataModuleCreate(std::unique_ptr<SerialDevice> device, PortPathResolver resolver);
    void DataModuleDestroy();

    std::unique_ptr<CommPort> m_comm1;
};
