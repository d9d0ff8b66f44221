#include "cli/CliFixture.h"

#include <QTest>

#include "config/Settings.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"
#include "text/IniFile.h"

#include <QFile>
#include <QJsonDocument>

HostThread::HostThread(DncPort& port) : m_port(port), m_host(port) {
    m_host.setTrace([this](double, DncHost::Direction direction, unsigned char byte) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (direction == DncHost::Direction::FromPeer)
            m_fromControl.append(static_cast<char>(byte));
        else
            m_toControl.emplace_back(std::chrono::steady_clock::now(), byte);
    });
}

HostThread::~HostThread() {
    m_host.requestStop();
    m_released.store(true);
    join();
}

void HostThread::start(std::function<void()> body) {
    m_thread = std::thread(std::move(body));
}

void HostThread::join() {
    if (m_thread.joinable())
        m_thread.join();
}

void HostThread::send(std::vector<QByteArray> lines, DncSendOptions options, int times,
                      bool afterRelease) {
    start([this, lines = std::move(lines), options, times, afterRelease] {
        while (afterRelease && !m_released.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int i = 0; i < times; ++i) {
            const DncOutcome outcome = m_host.send(lines, options);
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_outcomes.push_back(outcome);
            if (outcome != DncOutcome::Sent)
                return;
        }
    });
}

void HostThread::receive(DncReceiveOptions options) {
    start([this, options] {
        QByteArray bytes;
        const DncOutcome outcome = m_host.receive(bytes, options);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back(outcome);
        m_received = bytes;
    });
}

void HostThread::sendAndHangUp(std::vector<QByteArray> lines, DncSendOptions options) {
    start([this, lines = std::move(lines), options] {
        const DncOutcome outcome = m_host.send(lines, options);
        m_port.close();
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back(outcome);
    });
}

std::vector<DncOutcome> HostThread::outcomes() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcomes;
}

QByteArray HostThread::received() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<HostThread::TimedByte> HostThread::toControl() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_toControl;
}

QByteArray HostThread::fromControl() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_fromControl;
}

void CliFixture::SetUp() {
    ASSERT_TRUE(dir.isValid());
    std::string error;
    ASSERT_TRUE(host.openPty(error)) << error;
    writeSettings();
}

void CliFixture::writeSettings(const QList<std::pair<QString, QString>>& keys,
                               const QString& path) {
    const QString target = path.isEmpty() ? SettingsFilePath(userFiles()) : path;
    QFile::remove(target);
    IniFile ini(target);
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(kPortNumber),
                                slavePath()));
    QList<std::pair<QString, QString>> all = {
        {QStringLiteral("CommPort"), QString::number(kPortNumber)},
        {QStringLiteral("BaudRate"), QStringLiteral("115200")},
        {QStringLiteral("DataBits"), QStringLiteral("8")},
        {QStringLiteral("Parity"), QStringLiteral("None")},
        {QStringLiteral("StopBits"), QStringLiteral("1")},
        {QStringLiteral("Handshake"), QStringLiteral("Xon/Xoff")},
        {QStringLiteral("EndChar"), QStringLiteral("#20")},
        {QStringLiteral("FormatType"), QStringLiteral("0")},
    };
    all.append(keys); // later keys overwrite earlier ones
    for (const auto& [key, value] : all)
        ASSERT_TRUE(ini.WriteString(QLatin1String(kSettingsSection), key, value));
}

int CliFixture::runCli(const QStringList& arguments,
                       const std::function<void(CliApplication&)>& prepare) {
    out.clear();
    err.clear();
    CliEnvironment environment;
    environment.makeDevice = makeDevice;
    const QString folder = userFiles();
    environment.userFilesPath = [folder] { return folder; };
    environment.writeOut = [this](const QByteArray& bytes) { out += bytes; };
    environment.writeErr = [this](const QByteArray& bytes) { err += bytes; };
    environment.errIsTerminal = errIsTerminal;
    environment.outIsTerminal = outIsTerminal;
    CliApplication cli(std::move(environment));
    if (prepare)
        prepare(cli);
    cli.start(QStringList{QStringLiteral("kavro-cli")} + arguments);
    // The command runs from the event loop, as under main()'s.
    if (!QTest::qWaitFor([&cli] { return cli.isFinished(); }, 10 * kLimitMs)) {
        ADD_FAILURE() << "kavro-cli did not finish";
        return -1;
    }
    return cli.exitCode();
}

QJsonObject CliFixture::readJson(const QString& path) {
    return QJsonDocument::fromJson(readBytes(path)).object();
}

QByteArray CliFixture::readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool CliFixture::writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList CliFixture::programLines(int count, const QString& tag) {
    QStringList lines{QStringLiteral("%"), QStringLiteral("O1234 (%1)").arg(tag)};
    for (int i = 0; i < count; ++i)
        lines.append(
            QStringLiteral("N%1 G01 X12.123 Y-45.456 F1200").arg(i, 6, 10, QLatin1Char('0')));
    lines.append(QStringLiteral("M30"));
    lines.append(QStringLiteral("%"));
    return lines;
}

std::vector<QByteArray> CliFixture::hostLines(const QStringList& lines, int code,
                                              DncLineEnd lineEnd) {
    return PrepareProgram(lines.join(QLatin1Char('\n')).toLatin1() + '\n', lineEnd, code);
}

QByteArray CliFixture::crlfText(const QStringList& lines) {
    QByteArray text;
    for (const QString& line : lines)
        text += line.toLatin1() + "\r\n";
    return text;
}

unsigned char CliFixture::endByte(int code) {
    return static_cast<unsigned char>(
        EncodeTapeText(QByteArray(1, char(ControlChar::DC4)), code).at(0));
}
