#include "device/naming/ConfiguredPortsFile.h"

#include "device/naming/PortNames.h"

#include <QFileInfo>

ConfiguredPortsFile::ConfiguredPortsFile(QString settingsFilePath)
    : m_path(std::move(settingsFilePath)) {}

QMap<int, QString> ConfiguredPortsFile::ports() const {
    const QFileInfo file(m_path);
    const qint64 size = file.exists() ? file.size() : -1;
    const QDateTime modified = file.exists() ? file.lastModified() : QDateTime();
    if (!m_read || size != m_size || modified != m_modified) {
        m_ports = ConfiguredPorts(m_path);
        m_size = size;
        m_modified = modified;
        m_read = true;
    }
    return m_ports;
}
