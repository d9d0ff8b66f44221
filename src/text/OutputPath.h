#pragma once

#include <QString>

// What a name given for output stands for, looked at before anything is written to it, so that a
// name that cannot take the output is refused before a port opens. "-" is standard output. A
// regular file (or a link to one) and a name that does not exist yet are files, replaced all or
// nothing (AtomicFileWriter): their folder must exist and be writable, the name not too long.
// A FIFO, a character device (/dev/null) and a descriptor of this process (/dev/fd/N,
// /proc/self/fd/N) are streams: written where they are, never replaced, never created. Anything
// else (a folder, a socket, a block device, a name the system cannot reach) is refused, and
// problem() says why: "/tmp is a folder".
class OutputPath {
public:
    enum class Kind { StandardOutput, File, Stream, Refused };

    static OutputPath examine(const QString& path);
    static OutputPath refused(const QString& path, const QString& problem);
    // The descriptor a name of one of this process's descriptors stands for (/dev/fd/3: 3,
    // /dev/stdout: 1), or -1 for any other name. Such a stream is written through the open
    // descriptor itself, at its own offset (as the shell's 3>>FILE asks), never opened anew.
    static int descriptorOf(const QString& path);

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    const QString& problem() const { return m_problem; }
    bool isRefused() const { return m_kind == Kind::Refused; }
    bool isStream() const { return m_kind == Kind::Stream || m_kind == Kind::StandardOutput; }

private:
    OutputPath(Kind kind, const QString& path, const QString& problem = QString())
        : m_kind(kind), m_path(path), m_problem(problem) {}

    Kind m_kind;
    QString m_path;
    QString m_problem;
};
