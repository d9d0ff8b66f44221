#include "device/port/CommPort.h"

#include "device/port/LineRateDevice.h"

#include <QDebug>
#include <QMetaObject>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>

struct CommPort::Private {
    std::unique_ptr<LineRateDevice> device; // the device given, paced when asked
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
    PortTap* tap = nullptr;
    QByteArray input; // received and recorded; unread from inputStart on
    qint64 inputStart = 0;
    std::optional<bool> rts; // as last set since the port opened
    std::optional<bool> dtr;
    std::optional<qint64> inputLimit;
    std::optional<int> idleTimeoutMs;
};

namespace {

QString SystemMessage(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

} // namespace

CommPort::CommPort(std::unique_ptr<SerialDevice> device, PortPathResolver resolver, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {
    d->device = std::make_unique<LineRateDevice>(std::move(device));
    d->resolver = std::move(resolver);
    connect(d->device.get(), &SerialDevice::readyRead, this, &CommPort::onReadyRead);
    connect(d->device.get(), &SerialDevice::lost, this, &CommPort::onLost);
    connect(d->device.get(), &SerialDevice::bytesWritten, this, &CommPort::OutputDrained);
    connect(d->device.get(), &SerialDevice::peerChanged, this, [this] {
        if (Active())
            emit PeerChanged();
    });
    connect(d->device.get(), &SerialDevice::modemInputsChanged, this,
            &CommPort::onModemInputsChanged);
    connect(d->device.get(), &SerialDevice::endpointStateChanged, this, [this] {
        if (Active())
            emit EndpointChanged();
    });
}

CommPort::~CommPort() {
    Close();
    d->device->disconnect(this);
}

bool CommPort::Open() {
    if (Active())
        return true;
    const QString path = !d->devicePath.isEmpty() ? d->devicePath
                         : d->resolver            ? d->resolver(d->portNumber)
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
    dropInput();
    if (d->inputLimit)
        d->device->setReadBufferLimit(*d->inputLimit);
    if (d->idleTimeoutMs)
        d->device->setIdleTimeoutMs(*d->idleTimeoutMs);
    d->rts.reset();
    d->dtr.reset();
    if (tapping())
        d->tap->recordOpened(path);
    applyLineParameters();
    SetRTS(false);
    SetDTR(false);
    if (tapping())
        d->tap->recordModemInputs(d->device->modemInputs());
    if (d->device->bytesAvailable() > 0) {
        takeArrivals();
        scheduleRxChar();
    }
    return Active();
}

void CommPort::Close() {
    if (d->device->isOpen()) {
        d->device->close();
        dropInput();
        if (tapping())
            d->tap->recordClosed();
    }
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

// A change is recorded (a request the device refused as well); setting a line to the state it
// has is not.
void CommPort::SetEmulateLineRate(bool on) {
    d->device->setEnabled(on);
}

void CommPort::SetLineTicker(LineTicker* ticker) {
    d->device->setTicker(ticker);
}

bool CommPort::EmulatesLineRate() const {
    return d->device->isEnabled();
}

bool CommPort::PacesLine() const {
    return d->device->isPacing();
}

void CommPort::SetRTS(bool on) {
    if (!Active())
        return;
    takeArrivals();
    const qint64 underWay = inputUnderWay();
    const bool honoured = d->device->setRts(on);
    if (d->rts != on)
        if (tapping())
            d->tap->recordRts(on, honoured, underWay);
    d->rts = on;
}

void CommPort::SetDTR(bool on) {
    if (!Active())
        return;
    const bool honoured = d->device->setDtr(on);
    if (d->dtr != on)
        if (tapping())
            d->tap->recordDtr(on, honoured);
    d->dtr = on;
}

void CommPort::PurgeReadWrite() {
    if (!Active())
        return;
    const qint64 discarded =
        unreadInput() + d->device->bytesAvailable() + d->device->bytesPending();
    dropInput();
    d->device->purge();
    if (tapping())
        d->tap->recordPurged(discarded);
}

bool CommPort::WriteChar(unsigned char byte) {
    if (!Active())
        return false;
    // What arrived before the signal is recorded before it; what is still on its way is noted.
    takeArrivals();
    const qint64 underWay = inputUnderWay();
    const char b = static_cast<char>(byte);
    const qint64 sent = d->device->write(QByteArray(&b, 1));
    if (sent == 1 || d->device->isOpen())
        if (tapping())
            d->tap->recordSent(&b, 1, true, underWay);
    return sent == 1;
}

// What the device took, or queued to send later, is recorded as sent.
qint64 CommPort::WriteBuf(const char* data, qint64 size) {
    if (!Active() || data == nullptr || size <= 0)
        return 0;
    const qint64 sent = d->device->write(QByteArray(data, size));
    if (tapping())
        d->tap->recordSent(data, d->device->isOpen() ? size : sent, false);
    return sent;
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

// Bytes pass the input buffer, where they were reported to the tap as they came.
qint64 CommPort::ReadBuf(char* buffer, qint64 maxBytes) {
    if (!Active() || buffer == nullptr || maxBytes <= 0)
        return 0;
    const qint64 taken = takeArrivals();
    const qint64 n = qMin(maxBytes, unreadInput());
    if (n <= 0)
        return taken < 0 ? -1 : 0;
    std::memcpy(buffer, d->input.constData() + d->inputStart, size_t(n));
    d->inputStart += n;
    if (d->inputStart == d->input.size())
        dropInput();
    takeArrivals(); // there is room again for what the device still holds
    return n;
}

qint64 CommPort::InQueCount() const {
    return Active() ? unreadInput() + d->device->bytesAvailable() : 0;
}

qint64 CommPort::OutQueCount() const {
    return Active() ? d->device->bytesQueued() : 0;
}

bool CommPort::QueuesOutput() const {
    return Active() && d->device->queuesOutput();
}

std::optional<ModemInputs> CommPort::ModemInputsNow() const {
    return Active() ? d->device->modemInputs() : std::nullopt;
}

bool CommPort::HasPeer() const {
    return Active() && d->device->hasPeer();
}

qint64 CommPort::BytesLost() const {
    return Active() ? d->device->bytesLost() : 0;
}

QString CommPort::PeerRequest() const {
    return Active() ? d->device->peerRequest() : QString();
}

QString CommPort::EndpointAddress() const {
    return Active() ? d->device->endpointAddress() : QString();
}

void CommPort::SetInputLimit(qint64 bytes) {
    d->inputLimit = bytes;
    d->device->setReadBufferLimit(bytes);
}

void CommPort::SetIdleTimeoutMs(int ms) {
    d->idleTimeoutMs = ms;
    d->device->setIdleTimeoutMs(ms);
}

QString CommPort::EndpointState() const {
    return Active() ? d->device->endpointState() : QString();
}

void CommPort::setTap(PortTap* tap) {
    d->tap = tap;
}

bool CommPort::tapping() const {
    return d->tap != nullptr && d->tap->isEnabled();
}

qint64 CommPort::unreadInput() const {
    return d->input.size() - d->inputStart;
}

void CommPort::dropInput() {
    d->input.resize(0);
    d->inputStart = 0;
}

qint64 CommPort::inputUnderWay() const {
    return d->device->bytesAvailable() + d->device->bytesPending();
}

qint64 CommPort::takeArrivals() {
    if (!d->device->isOpen())
        return 0;
    const qint64 room = kInputBufferBytes - unreadInput();
    const qint64 wanted = qMin(room, d->device->bytesAvailable());
    if (wanted <= 0)
        return 0;
    if (d->inputStart > 0 && d->inputStart >= d->input.size() / 2) {
        d->input.remove(0, d->inputStart);
        d->inputStart = 0;
    }
    const qsizetype end = d->input.size();
    d->input.resize(end + wanted);
    const qint64 n = d->device->read(d->input.data() + end, wanted);
    d->input.resize(end + qMax<qint64>(0, n));
    if (n > 0)
        if (tapping())
            d->tap->recordReceived(d->input.constData() + end, n);
    return n;
}

void CommPort::onModemInputsChanged() {
    if (!Active())
        return;
    if (tapping())
        d->tap->recordModemInputs(d->device->modemInputs());
    emit ModemInputsChanged();
}

void CommPort::applyLineParameters() {
    d->device->setBaudRate(d->baud);
    d->device->setDataBits(d->dataBits);
    d->device->setStopBits(d->stopBits);
    d->device->setParity(d->parity);
}

void CommPort::onReadyRead() {
    takeArrivals();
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

void CommPort::DeliverWaiting() {
    if (!Active() || d->rxRunning)
        return;
    d->device->pollInput();
    takeArrivals();
    if (unreadInput() > 0)
        deliverRxChar();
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
    dropInput();
    if (tapping())
        d->tap->recordLost(message);
    emit DeviceLost(message);
}
