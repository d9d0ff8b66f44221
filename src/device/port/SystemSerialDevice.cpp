#include "device/port/SystemSerialDevice.h"

#include "device/network/NetworkAddress.h"
#include "device/network/Rfc2217ClientDevice.h"
#include "device/network/Rfc2217ListenDevice.h"
#include "device/network/TcpClientDevice.h"
#include "device/network/TcpListenDevice.h"
#include "device/serial/PosixSerialDevice.h"

std::unique_ptr<SerialDevice> SerialDevice::createSystemDevice() {
    return std::make_unique<SystemSerialDevice>();
}

SystemSerialDevice::SystemSerialDevice(QObject* parent) : SerialDevice(parent) {
    use(Kind::Tty);
}

SystemSerialDevice::~SystemSerialDevice() {
    if (m_device) {
        m_device->disconnect(this);
        m_device->close();
    }
}

SystemSerialDevice::Kind SystemSerialDevice::kindOf(const QString& path) {
    const std::optional<NetworkAddress> address = ParseNetworkAddress(path);
    if (!address)
        return Kind::Tty;
    switch (address->kind) {
    case NetworkAddress::Kind::TcpListen:
        return Kind::TcpListen;
    case NetworkAddress::Kind::TcpClient:
        return Kind::TcpClient;
    case NetworkAddress::Kind::Rfc2217Listen:
        return Kind::Rfc2217Listen;
    case NetworkAddress::Kind::Rfc2217Client:
        return Kind::Rfc2217Client;
    }
    return Kind::Tty;
}

void SystemSerialDevice::use(Kind kind) {
    if (m_device && m_kind == kind)
        return;
    if (m_device) {
        m_device->disconnect(this);
        m_device->close();
    }
    m_kind = kind;
    switch (kind) {
    case Kind::Tty:
        m_device = std::make_unique<PosixSerialDevice>();
        break;
    case Kind::TcpListen:
        m_device = std::make_unique<TcpListenDevice>();
        break;
    case Kind::TcpClient:
        m_device = std::make_unique<TcpClientDevice>();
        break;
    case Kind::Rfc2217Listen:
        m_device = std::make_unique<Rfc2217ListenDevice>();
        break;
    case Kind::Rfc2217Client:
        m_device = std::make_unique<Rfc2217ClientDevice>();
        break;
    }
    m_device->setBaudRate(m_baud);
    m_device->setDataBits(m_dataBits);
    m_device->setStopBits(m_stopBits);
    m_device->setParity(m_parity);
    if (m_readBufferLimit > 0)
        m_device->setReadBufferLimit(m_readBufferLimit);
    m_device->setIdleTimeoutMs(m_idleTimeoutMs);
    connect(m_device.get(), &SerialDevice::readyRead, this, &SerialDevice::readyRead);
    connect(m_device.get(), &SerialDevice::bytesWritten, this, &SerialDevice::bytesWritten);
    connect(m_device.get(), &SerialDevice::lost, this, &SerialDevice::lost);
    connect(m_device.get(), &SerialDevice::modemInputsChanged, this,
            &SerialDevice::modemInputsChanged);
    connect(m_device.get(), &SerialDevice::endpointStateChanged, this,
            &SerialDevice::endpointStateChanged);
    connect(m_device.get(), &SerialDevice::peerChanged, this, &SerialDevice::peerChanged);
}

bool SystemSerialDevice::open(const QString& path) {
    if (isOpen())
        return false;
    m_error.clear();
    if (LooksLikeNetworkAddress(path) && !ParseNetworkAddress(path)) {
        // A [Ports] entry may hold a malformed address: no device path to try either.
        m_error = QStringLiteral("Not a network address: ") + path;
        return false;
    }
    use(kindOf(path));
    return m_device->open(path);
}

void SystemSerialDevice::close() {
    m_device->close();
}
bool SystemSerialDevice::isOpen() const {
    return m_device->isOpen();
}
QString SystemSerialDevice::errorString() const {
    return m_error.isEmpty() ? m_device->errorString() : m_error;
}
qint64 SystemSerialDevice::busyProcessId() const {
    return m_device->busyProcessId();
}

bool SystemSerialDevice::setBaudRate(qint32 baud) {
    const bool honoured = m_device->setBaudRate(baud);
    if (honoured || !isOpen())
        m_baud = baud;
    return honoured;
}

bool SystemSerialDevice::setDataBits(int bits) {
    const bool honoured = m_device->setDataBits(bits);
    if (honoured)
        m_dataBits = bits;
    return honoured;
}

bool SystemSerialDevice::setStopBits(int bits) {
    const bool honoured = m_device->setStopBits(bits);
    if (honoured)
        m_stopBits = bits;
    return honoured;
}

bool SystemSerialDevice::setParity(SerialParity parity) {
    const bool honoured = m_device->setParity(parity);
    if (honoured)
        m_parity = parity;
    return honoured;
}

bool SystemSerialDevice::setRts(bool on) {
    return m_device->setRts(on);
}
bool SystemSerialDevice::setDtr(bool on) {
    return m_device->setDtr(on);
}

qint64 SystemSerialDevice::write(const QByteArray& bytes) {
    return m_device->write(bytes);
}

qint64 SystemSerialDevice::bytesAvailable() const {
    return m_device->bytesAvailable();
}

qint64 SystemSerialDevice::read(char* buffer, qint64 maxBytes) {
    return m_device->read(buffer, maxBytes);
}

qint64 SystemSerialDevice::bytesQueued() const {
    return m_device->bytesQueued();
}
void SystemSerialDevice::purge() {
    m_device->purge();
}
qint64 SystemSerialDevice::bytesPending() const {
    return m_device->bytesPending();
}
bool SystemSerialDevice::queuesOutput() const {
    return m_device->queuesOutput();
}

bool SystemSerialDevice::pacesItself() const {
    return m_device->pacesItself();
}

void SystemSerialDevice::setReadBufferLimit(qint64 bytes) {
    m_readBufferLimit = qMax<qint64>(1, bytes);
    m_device->setReadBufferLimit(m_readBufferLimit);
}

qint64 SystemSerialDevice::readBufferLimit() const {
    return m_device->readBufferLimit();
}

std::optional<ModemInputs> SystemSerialDevice::modemInputs() const {
    return m_device->modemInputs();
}

QString SystemSerialDevice::endpointState() const {
    return m_device->endpointState();
}

bool SystemSerialDevice::hasPeer() const {
    return m_device->hasPeer();
}

qint64 SystemSerialDevice::bytesLost() const {
    return m_device->bytesLost();
}

void SystemSerialDevice::pollInput() {
    m_device->pollInput();
}

QString SystemSerialDevice::peerRequest() const {
    return m_device->peerRequest();
}

QString SystemSerialDevice::endpointAddress() const {
    return m_device->endpointAddress();
}

void SystemSerialDevice::setIdleTimeoutMs(int ms) {
    m_idleTimeoutMs = ms;
    m_device->setIdleTimeoutMs(ms);
}
