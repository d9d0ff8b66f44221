#include "text/IniFile.h"

#include "text/AtomicFileWrite.h"
#include "text/FileNameCodec.h"
#include "text/IniSnapshot.h"
#include "text/LargeBuffer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileContents {
    QByteArray bytes;
    std::optional<QString> error; // set when the file exists but could not be read
};

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The whole file. A missing file reads as empty; any other failure gives the system's reason.
// O_NONBLOCK: a FIFO in the file's place must not stop the program until someone writes to it.
FileContents ReadWholeFile(const QString& path) {
    FileContents contents;
    const std::optional<QByteArray> name = FileNameCodec::systemName(path);
    if (!name) {
        contents.error = SystemReason(EINVAL);
        return contents;
    }
    const int fd = ::open(name->constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            contents.error = SystemReason(errno);
        return contents;
    }
    constexpr qsizetype kChunk = 1 << 16;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        ReserveLargeBuffer(contents.bytes, static_cast<qsizetype>(info.st_size) + kChunk);
    for (;;) {
        const qsizetype size = contents.bytes.size();
        contents.bytes.resize(size + kChunk);
        const ssize_t got = ::read(fd, contents.bytes.data() + size, kChunk);
        if (got < 0 && errno == EINTR) {
            contents.bytes.resize(size);
            continue;
        }
        contents.bytes.resize(size + qMax<ssize_t>(got, 0));
        if (got == 0)
            break;
        if (got < 0) {
            contents.error = SystemReason(errno);
            contents.bytes.clear();
            break;
        }
    }
    ::close(fd);
    return contents;
}

std::optional<int> DecimalInteger(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}
IniFile::~IniFile() = default;
IniFile::IniFile(const IniFile&) = default;
IniFile& IniFile::operator=(const IniFile&) = default;

void IniFile::reload() {
    m_snapshot.reset();
    m_readError.reset();
}

const IniSnapshot& IniFile::snapshot() const {
    if (!m_snapshot) {
        FileContents contents = ReadWholeFile(m_path);
        m_readError = contents.error;
        m_snapshot = std::make_shared<const IniSnapshot>(std::move(contents.bytes));
    }
    return *m_snapshot;
}

std::optional<QString> IniFile::readError() const {
    snapshot();
    return m_readError;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    return snapshot().value(section, key).value_or(def);
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    const std::optional<QString> text = snapshot().value(section, key);
    if (!text)
        return def;
    return DecimalInteger(*text).value_or(def);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    const std::optional<QString> text = snapshot().value(section, key);
    if (!text)
        return def;
    const std::optional<int> value = DecimalInteger(*text);
    return value ? *value != 0 : def;
}

bool IniFile::KeyExists(const QString& section, const QString& key) const {
    return snapshot().value(section, key).has_value();
}

QStringList IniFile::ReadSectionKeys(const QString& section) const {
    return snapshot().keys(section);
}

QStringList IniFile::LeadingKeys() const {
    return snapshot().leadingKeys();
}

QStringList IniFile::RepeatedKeys(const QString& section) const {
    return snapshot().repeatedKeys(section);
}

QStringList IniFile::ReadSections() const {
    return snapshot().sections();
}

QStringList IniFile::RepeatedSections() const {
    return snapshot().repeatedSections();
}

QList<std::pair<QString, QString>>
IniFile::ReadSection(const QString& section,
                     const std::function<bool(const QString&)>& wanted) const {
    return snapshot().entries(section, wanted);
}

bool IniFile::replaceFile(const QString& section, const QList<std::pair<QString, QString>>& keys) {
    // Re-read the file for every write, so changes made by anyone since are kept. A file that
    // exists but cannot be read is not replaced: its contents would be lost.
    FileContents contents = ReadWholeFile(m_path);
    if (contents.error) {
        m_snapshot.reset();
        return false;
    }
    QByteArray bytes = IniSnapshot(std::move(contents.bytes)).withValues(section, keys);
    if (!WriteFileAtomically(m_path, bytes, nullptr)) {
        m_snapshot.reset();
        return false;
    }
    m_readError.reset();
    m_snapshot = std::make_shared<const IniSnapshot>(std::move(bytes));
    return true;
}

bool IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    return replaceFile(section, {{key, value}});
}

bool IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    return WriteString(section, key, QString::number(value));
}

bool IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::WriteStrings(const QString& section, const QList<std::pair<QString, QString>>& keys,
                           int* failedIndex) {
    if (failedIndex)
        *failedIndex = -1;
    if (keys.isEmpty() || replaceFile(section, keys))
        return true;
    // One key at a time, so that exactly the keys before the first failing one are written.
    for (int i = 0; i < keys.size(); ++i) {
        if (!replaceFile(section, {keys.at(i)})) {
            if (failedIndex)
                *failedIndex = i;
            return false;
        }
    }
    return true;
}
