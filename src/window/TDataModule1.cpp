#include "window/TDataModule1.h"

TDataModule1::TDataModule1(std::unique_ptr<SerialDevice> device, PortPathResolver resolver,
                           QObject* parent)
    : QObject(parent) {
    DataModuleCreate(std::move(device), std::move(resolver));
}

TDataModule1::~TDataModule1() { DataModuleDestroy(); }

void TDataModule1::DataModuleCreate(std::unique_ptr<SerialDevice> device,
                                    PortPathResolver resolver) {
    // Writes are direct (see CommPort); the port stays closed until the late start-up opens it.
    m_engine = std::make_unique<ControlEngine>(std::move(device), std::move(resolver));
}

void TDataModule1::DataModuleDestroy() { m_engine.reset(); }
