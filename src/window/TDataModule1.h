#pragma once

#include "engine/ControlEngine.h"

#include <QObject>
#include <memory>

// The data module: owns the window's control, and with it the serial port object Comm1, for the
// whole run. It is created first at start-up, with the port closed; destroying it closes the port.
class TDataModule1 : public QObject {
    Q_OBJECT
public:
    TDataModule1(std::unique_ptr<SerialDevice> device, PortPathResolver resolver,
                 QObject* parent = nullptr);
    ~TDataModule1() override;

    ControlEngine& engine() { return *m_engine; }
    CommPort& Comm1() { return m_engine->comm(); }

private:
    void DataModuleCreate(std::unique_ptr<SerialDevice> device, PortPathResolver resolver);
    void DataModuleDestroy();

    std::unique_ptr<ControlEngine> m_engine;
};
