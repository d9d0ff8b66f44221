#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair for tests against a real tty: the slave's path is opened by the code
// under test, the test plays the other end on the master.
class PtyPair {
public:
    PtyPair(); // check isValid()
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    // The pair's own descriptor of the slave: the test can look at the settings the code under
    // test gave the line, or take bytes away from it.
    int slaveFd() const { return m_slave; }
    QString slavePath() const { return m_slavePath; }

    // Writes every byte to the master; false on an error.
    bool writeMaster(const QByteArray& bytes);
    // Reads from the master until `count` bytes came or timeoutMs passed without a byte.
    QByteArray readMaster(int count, int timeoutMs = 5000);
    // Closes the master: the slave side hangs up.
    void closeMaster();

private:
    int m_master = -1;
    int m_slave =
        -1; // kept open until the master closes, so the pair exists before the test opens it
    QString m_slavePath;
};
