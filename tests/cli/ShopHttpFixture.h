#pragma once

#include "cli/CliFixture.h"

#include "config/Settings.h"
#include "tape/ControlChars.h"
#include "tape/TapeCodes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>

// The real kavro-cli running a shop of three machines on pty pairs with --http on a free
// loopback port, and requests to it through QNetworkAccessManager.
struct ShopHttpAnswer {
    int status = 0;
    QByteArray body;
    QByteArray allow;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class ShopHttpFixture : public CliFixture {
protected:
    static constexpr int kMachines = 3;
    static QString cliPath() { return QStringLiteral(KAVRO_CLI_PATH); }

    void SetUp() override {
        CliFixture::SetUp();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(file(QStringLiteral("config"))));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("in")));
        for (int i = 0; i < kMachines; ++i) {
            ports.push_back(std::make_unique<DncPort>());
            std::string error;
            ASSERT_TRUE(ports.back()->openPty(error)) << error;
        }
    }

    void TearDown() override {
        if (shop && shop->state() != QProcess::NotRunning) {
            shop->terminate();
            if (!shop->waitForFinished(kLimitMs))
                shop->kill();
            shop->waitForFinished(kLimitMs);
        }
    }

    // Every machine reads (or runs script); m2 paces its line at 1200 baud (a punch takes a
    // while); m3 takes at most 1 MB of program.
    QString writeShop() {
        QString text;
        for (int i = 0; i < kMachines; ++i) {
            text += QStringLiteral("[m%1]\nPort=%2\n%3\nFolder=%4\n")
                        .arg(i + 1)
                        .arg(QString::fromStdString(ports[size_t(i)]->slavePath()),
                             script.isEmpty() ? QStringLiteral("Action=read")
                                              : QStringLiteral("Script=") + script,
                             file(QStringLiteral("in")));
            text += i == 1 ? QStringLiteral("BaudRate=1200\nEmulateLineRate=1\n")
                           : QStringLiteral("BaudRate=115200\n");
            text += QStringLiteral("DataBits=8\nParity=None\nStopBits=1\nHandshake=Xon/Xoff\n"
                                   "EndChar=#20\nFormatType=0\n");
            if (i == 2)
                text += QStringLiteral("MaxProgramMB=1\n");
            text += QLatin1Char('\n');
        }
        const QString path = file(QStringLiteral("shop.ini"));
        EXPECT_TRUE(writeBytes(path, text.toUtf8()));
        return path;
    }

    // Starts the shop with --http on a free loopback port and waits until it says where.
    bool startShop(const QStringList& extra = {}) {
        shop = std::make_unique<QProcess>();
        shop->start(cliPath(),
                    QStringList{QStringLiteral("shop"), writeShop(), QStringLiteral("--ini"),
                                SettingsFilePath(userFiles()), QStringLiteral("--http"),
                                QStringLiteral("127.0.0.1:0")} +
                        extra);
        const QRegularExpression said(QStringLiteral("on (http://127\\.0\\.0\\.1:[0-9]+/)"));
        QByteArray errors;
        const bool up = QTest::qWaitFor(
            [&] {
                errors += shop->readAllStandardError();
                const QRegularExpressionMatch m = said.match(QString::fromUtf8(errors));
                if (m.hasMatch())
                    base = m.captured(1);
                return !base.isEmpty() || shop->state() == QProcess::NotRunning;
            },
            kLimitMs);
        EXPECT_TRUE(up && !base.isEmpty()) << errors.constData();
        return !base.isEmpty();
    }

    ShopHttpAnswer request(const QByteArray& verb, const QString& path, const QByteArray& body = {},
                           const QByteArray& authorization = {}) {
        QNetworkRequest request(QUrl(base + path.mid(1)));
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
        std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, verb, body));
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, kLimitMs))
            << verb.constData() << " " << path.toStdString();
        ShopHttpAnswer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        answer.allow = reply->rawHeader("Allow");
        return answer;
    }

    QJsonObject machine(const QString& name) {
        return request("GET", QStringLiteral("/api/machines/") + name).json();
    }

    // Reads what the control sent on port i until the DC1 of the second READ since the shop
    // started has come and nothing follows it: the machine is in READ and the host may send.
    // (RESET's DC4 and DC3 before that READ may never come: its purge discards what had not
    // left yet.)
    bool waitForSecondRead(int i) {
        QElapsedTimer waited;
        waited.start();
        int dc1Seen = 0;
        unsigned char last = 0;
        while (waited.elapsed() < kLimitMs) {
            unsigned char byte = 0;
            const ssize_t n = ports[size_t(i)]->readSome(&byte, 1, 300);
            if (n < 0)
                return false;
            if (n == 1) {
                last = byte;
                dc1Seen += byte == ControlChar::DC1 ? 1 : 0;
            } else if (dc1Seen >= 2 && last == ControlChar::DC1) {
                return true;
            }
        }
        return false;
    }

    // Port i's host sends lines, then DC4, to the machine's READ.
    ::testing::AssertionResult hostSends(int i, const QStringList& lines) {
        DncSendOptions options;
        options.endChar = ControlChar::DC4;
        options.timeoutMs = kLimitMs;
        HostThread hostThread(*ports[size_t(i)]);
        hostThread.send(hostLines(lines, TapeAscii), options);
        hostThread.join();
        if (hostThread.outcomes() != std::vector<DncOutcome>{DncOutcome::Sent})
            return ::testing::AssertionFailure() << "the host of port " << i << " could not send";
        return ::testing::AssertionSuccess();
    }

    std::vector<std::unique_ptr<DncPort>> ports;
    std::unique_ptr<QProcess> shop;
    QString base;   // "http://127.0.0.1:PORT/"
    QString script; // Script= of every machine (empty: Action=read, READ again and again)
    QNetworkAccessManager network;
};
