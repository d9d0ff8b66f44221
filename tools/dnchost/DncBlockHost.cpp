#include "DncBlockHost.h"

#include "tape/BlockCheck.h"

#include <thread>

namespace {
constexpr unsigned char kEtx = 0x03;
constexpr unsigned char kEot = 0x04;
constexpr unsigned char kAck = 0x06;
constexpr unsigned char kNak = 0x15;
constexpr unsigned char kDc1 = 0x11;
constexpr qsizetype kLongestBlock = 4096;
} // namespace

DncBlockHost::DncBlockHost(DncPort& port) : m_port(port) {}

int DncBlockHost::nextByte() {
    while (m_read >= m_buffer.size()) {
        if (m_stop.load() || m_lost || Clock::now() >= m_deadline)
            return -1;
        m_buffer.clear();
        m_read = 0;
        unsigned char chunk[512];
        const ssize_t n = m_port.readSome(chunk, sizeof chunk, 20);
        if (n < 0) {
            m_lost = true;
            return -1;
        }
        m_buffer.append(reinterpret_cast<const char*>(chunk), n);
        m_fromPeer.append(reinterpret_cast<const char*>(chunk), n);
    }
    return static_cast<unsigned char>(m_buffer.at(m_read++));
}

bool DncBlockHost::readBlock(unsigned char start, QByteArray& block) {
    block = QByteArray(1, char(start));
    while (block.size() < kLongestBlock) {
        const int b = nextByte();
        if (b < 0)
            return false;
        block.append(char(b));
        if (b == BlockCheck::ETB) {
            const int bcc = nextByte();
            if (bcc < 0)
                return false;
            block.append(char(bcc));
            return true;
        }
    }
    return false;
}

bool DncBlockHost::waitForHeader() {
    int b = 0;
    while ((b = nextByte()) >= 0) {
        if (b == BlockCheck::SOH) {
            if (!readBlock(BlockCheck::SOH, m_header))
                return false;
            m_headerBccRight = BlockCheck::Compute(m_header.left(m_header.size() - 1)) ==
                               (static_cast<unsigned char>(m_header.back()) & 0x7F);
            return true;
        }
    }
    return false;
}

void DncBlockHost::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size() && !m_lost) {
        const ssize_t n =
            m_port.writeSome(reinterpret_cast<const unsigned char*>(bytes.constData()) + done,
                             size_t(bytes.size() - done), 100);
        if (n < 0)
            m_lost = true;
        else
            done += n;
        if (Clock::now() >= m_deadline)
            return;
    }
}

// An answer of the host's; late from block lateAckFrom on when asked (-1 stands for the header).
void DncBlockHost::answer(unsigned char byte, int block, const DncBlockOptions& options) {
    if (byte == kAck && options.lateAckFrom >= 0 && block + 1 >= options.lateAckFrom)
        std::this_thread::sleep_for(std::chrono::milliseconds(options.lateAckMs));
    write(QByteArray(1, char(byte)));
}

DncBlockOutcome DncBlockHost::failure() const {
    if (m_stop.load())
        return DncBlockOutcome::Stopped;
    return m_lost ? DncBlockOutcome::LineLost : DncBlockOutcome::TimedOut;
}

DncBlockOutcome DncBlockHost::send(const std::vector<QByteArray>& lines,
                                   const DncBlockOptions& options) {
    m_deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    if (!waitForHeader())
        return failure();
    answer(m_headerBccRight ? kAck : kNak, -1, options);
    if (!m_headerBccRight)
        return failure();
    for (size_t i = 0; i < lines.size(); ++i) {
        const int index = int(i);
        if (index == options.errorAtBlock) {
            write(BlockCheck::Frame(BlockCheck::SOH, options.errorText));
            // The control acknowledges the text and ends with EOT.
            for (int b = nextByte(); b >= 0; b = nextByte()) {
                if (b == kEot)
                    return DncBlockOutcome::AbortedByPeer;
            }
            return failure();
        }
        const QByteArray block =
            BlockCheck::Frame(BlockCheck::STX, lines[i], options.bccNotControl);
        int wrongLeft = index == options.wrongBccBlock ? options.wrongBccTimes : 0;
        bool first = true;
        while (true) {
            QByteArray out = block;
            if (wrongLeft > 0) {
                --wrongLeft;
                out.back() = char(out.back() ^ 0x01);
            }
            if (options.dc1AfterBlock)
                out.append(char(kDc1));
            if (!first)
                ++m_repeated;
            first = false;
            write(out);
            int b = nextByte();
            while (b >= 0 && b != kAck && b != kNak && b != kEot)
                b = nextByte();
            if (b < 0)
                return failure();
            if (b == kEot)
                return DncBlockOutcome::AbortedByPeer;
            if (b == kAck)
                break;
        }
    }
    write(QByteArray(1, char(kEtx)));
    for (int b = nextByte(); b >= 0; b = nextByte()) {
        if (b == kEot)
            return DncBlockOutcome::Done;
    }
    return failure();
}

DncBlockOutcome DncBlockHost::receive(std::vector<QByteArray>& lines,
                                      const DncBlockOptions& options) {
    m_deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    if (!waitForHeader())
        return failure();
    answer(m_headerBccRight ? kAck : kNak, -1, options);
    int naksLeft = options.nakTimes;
    bool etx = false;
    for (int b = nextByte(); b >= 0; b = nextByte()) {
        if (b == kEot)
            return etx ? DncBlockOutcome::Done : DncBlockOutcome::AbortedByPeer;
        if (b == kEtx) {
            etx = true;
            continue;
        }
        if (b == BlockCheck::SOH) {
            // The header again (it was not acknowledged in time, or was NAKed).
            if (!readBlock(BlockCheck::SOH, m_header))
                break;
            answer(kAck, -1, options);
            continue;
        }
        if (b != BlockCheck::STX)
            continue; // DC1 after a block, and anything else
        QByteArray block;
        if (!readBlock(BlockCheck::STX, block))
            break;
        const int index = int(lines.size());
        const bool right = BlockCheck::Compute(block.left(block.size() - 1)) ==
                           (static_cast<unsigned char>(block.back()) & 0x7F);
        if (!right)
            ++m_badBlocks;
        if (right && index == options.nakBlock && naksLeft > 0) {
            --naksLeft;
            write(QByteArray(1, char(kNak)));
            continue;
        }
        if (!right) {
            write(QByteArray(1, char(kNak)));
            continue;
        }
        QByteArray line = block.mid(1, block.size() - 3);
        if (options.bccNotControl && line.endsWith(' '))
            line.chop(1);
        lines.push_back(line);
        answer(kAck, index, options);
    }
    return failure();
}
