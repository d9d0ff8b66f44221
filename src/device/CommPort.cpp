#include "device/CommPort.h"

#include <QDebug>
#include <QMetaObject>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>

struct CommPort::Private {
    std::unique_ptr<SerialDevice> device;
    PortPathResolver resolver;
    QString lastError;
    QString devicePath;   // overrides the port number's device when set
    QString resolvedPath; // what the last open used
    int portNumber = 0;
    int baud = 1200;
    int dataBits = 8;
    int stopBits = 1;
    SerialParity parity = SerialParity::None;
    bool rxQueued = false;  // a delivery of RxChar is posted and not yet run
    bool rxRunning = false; // a handler of RxChar is running
};

namespace {

QString SystemMessage(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

} // namespace

CommPort::CommPort(std::unique_ptr<SerialDevice> device, PortPathResolver resolver, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {
    d->device = std::move(device);
    d->resolver = std::move(resolver);
    connect(d->device.get(), &SerialDevice::readyRead, this, &CommPort::onReadyRead);
    connect(d->device.get(), &SerialDevice::lost, this, &CommPort::onLost);
}

CommPort::~CommPort() {
    Close();
    d->device->disconnect(this);
}

bool CommPort::Open() {
    if (Active())
        return true;
    const QString path = !d->devicePath.isEmpty() ? d->devicePath
                         : d->resolver                ? d->resolver(d->portNumber)
                                                      : QString();
    d->resolvedPath = path;
    if (path.isEmpty()) {
        d->lastError = SystemMessage(ENOENT);
        return false;
    }
    if (!d->device->open(path)) {
        d->lastError = d->device->errorString();
        if (d->lastError.isEmpty())
            d->lastError = SystemMessage(EIO);
        return false;
    }
    d->lastError.clear();
    applyLineParameters();
    d->device->setRts(false);
    d->device->setDtr(false);
    if (d->device->bytesAvailable() > 0)
        scheduleRxChar();
    return Active();
}

void CommPort::Close() {
    if (d->device->isOpen())
        d->device->close();
}

bool CommPort::Active() const {
    return d->device->isOpen();
}

QString CommPort::lastError() const {
    return d->lastError;
}

qint64 CommPort::busyProcessId() const {
    return Active() ? 0 : d->device->busyProcessId();
}

QString CommPort::DevicePath() const {
    return d->devicePath;
}

void CommPort::SetDevicePath(const QString& path) {
    if (!Active())
        d->devicePath = path;
}

QString CommPort::resolvedPath() const {
    return d->resolvedPath;
}

int CommPort::PortNum() const {
    return d->portNumber;
}

void CommPort::SetPortNum(int portNumber) {
    if (!Active())
        d->portNumber = portNumber;
}

int CommPort::Baudrate() const {
    return d->baud;
}

void CommPort::SetBaudrate(int baud) {
    d->baud = baud;
    if (Active())
        d->device->setBaudRate(baud);
}

int CommPort::Databits() const {
    return d->dataBits;
}

void CommPort::SetDatabits(int bits) {
    d->dataBits = bits;
    if (Active())
        d->device->setDataBits(bits);
}

int CommPort::Stopbits() const {
    return d->stopBits;
}

void CommPort::SetStopbits(int bits) {
    d->stopBits = bits;
    if (Active())
        d->device->setStopBits(bits);
}

SerialParity CommPort::Parity() const {
    return d->parity;
}

void CommPort::SetParity(SerialParity parity) {
    d->parity = parity;
    if (Active())
        d->device->setParity(parity);
}

void CommPort::SetRTS(bool on) {
    if (Active())
        d->device->setRts(on);
}

void CommPort::SetDTR(bool on) {
    if (Active())
        d->device->setDtr(on);
}

void CommPort::PurgeReadWrite() {
    if (Active())
        d->device->purge();
}

bool CommPort::WriteChar(unsigned char byte) {
    return WriteBuf(reinterpret_cast<const char*>(&byte), 1) == 1;
}

qint64 CommPort::WriteBuf(const char* data, qint64 size) {
    if (!Active() || data == nullptr || size <= 0)
        return 0;
    return d->device->write(QByteArray(data, size), kWriteTimeoutMs);
}

bool CommPort::WriteText(const QByteArray& text) {
    return Active() && WriteBuf(text.constData(), text.size()) == text.size();
}

int CommPort::WriteBufFree() const {
    if (!Active())
        return 0;
    const qint64 room = qint64(kWriteSizeBytes) - d->device->bytesQueued();
    return int(qBound(qint64(0), room, qint64(kWriteSizeBytes)));
}

qint64 CommPort::ReadBuf(char* buffer, qint64 maxBytes) {
    if (!Active() || buffer == nullptr || maxBytes <= 0)
        return 0;
    return d->device->read(buffer, maxBytes);
}

qint64 CommPort::InQueCount() const {
    return Active() ? d->device->bytesAvailable() : 0;
}

void CommPort::applyLineParameters() {
    d->device->setBaudRate(d->baud);
    d->device->setDataBits(d->dataBits);
    d->device->setStopBits(d->stopBits);
    d->device->setParity(d->parity);
}

void CommPort::onReadyRead() {
    scheduleRxChar();
}

// RxChar always goes out from the event loop, never from inside the device's signal: a byte that
// arrives while a handler runs (and lets pending events run) only posts a delivery, and that
// delivery waits until the handler has returned.
void CommPort::scheduleRxChar() {
    if (d->rxQueued)
        return;
    d->rxQueued = true;
    QMetaObject::invokeMethod(this, &CommPort::deliverRxChar, Qt::QueuedConnection);
}

void CommPort::deliverRxChar() {
    d->rxQueued = false;
    if (d->rxRunning)
        return; // the running handler's return posts the next delivery
    const qint64 waiting = InQueCount();
    if (waiting <= 0)
        return;
    d->rxRunning = true;
    try {
        emit RxChar(int(qMin<qint64>(waiting, std::numeric_limits<int>::max())));
    } catch (const std::exception& error) {
        qCritical() << "Error in a receive handler:" << error.what();
    } catch (...) {
        qCritical() << "Error in a receive handler";
    }
    d->rxRunning = false;
    if (InQueCount() > 0)
        scheduleRxChar();
}

void CommPort::onLost(const QString& message) {
    d->lastError = message;
    emit DeviceLost(message);
}
