#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

// The [Ports] section of a settings file, read again only when the file has changed (its size or
// time of change), so that the port list can follow the file every few seconds and every port
// open can look up its device without reading a large settings file each time.
class ConfiguredPortsFile {
public:
    explicit ConfiguredPortsFile(QString settingsFilePath);

    const QString& path() const { return m_path; }
    // Number -> device path, as ConfiguredPorts reads them.
    QMap<int, QString> ports() const;

private:
    QString m_path;
    // What was read, and the file's state when it was.
    mutable bool m_read = false;
    mutable qint64 m_size = -1;
    mutable QDateTime m_modified;
    mutable QMap<int, QString> m_ports;
};
