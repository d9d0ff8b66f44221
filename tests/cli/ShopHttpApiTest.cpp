// kavro-cli shop --http: the real program with three machines on pty pairs, driven over loopback
// by QNetworkAccessManager: a key pressed through the API and the program the host then sends,
// the error answers, the event stream and the bearer token.

#include "cli/ShopHttpFixture.h"

#include "runner/ExitCode.h"
#include "tape/TapeCodes.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include <QSet>

class ShopHttp : public ShopHttpFixture {};

// READ pressed through the API, then the host sends a program: the machine shows its lines,
// its program memory holds the program and its wire log the bytes.
TEST_F(ShopHttp, ReadThroughTheApiReceivesWhatTheHostSends) {
    ASSERT_TRUE(startShop());
    const QJsonArray all = request("GET", QStringLiteral("/api/machines"))
                               .json()
                               .value(QStringLiteral("machines"))
                               .toArray();
    ASSERT_EQ(all.size(), kMachines);
    EXPECT_EQ(all[0].toObject().value(QStringLiteral("port")).toString(),
              QString::fromStdString(ports[0]->slavePath()));

    const ShopHttpAnswer pressed = request("POST", QStringLiteral("/api/machines/m1/read"));
    ASSERT_EQ(pressed.status, 200) << pressed.body.constData();
    // READ goes once m1's own READ has ended with RESET: a moment later.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return machine(QStringLiteral("m1")).value(QStringLiteral("mode")).toString() ==
                   QStringLiteral("reading");
        },
        kLimitMs));
    ASSERT_TRUE(waitForSecondRead(0));

    const QStringList lines = programLines(40, QStringLiteral("API"));
    ASSERT_TRUE(hostSends(0, lines));

    QJsonObject m1;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            m1 = machine(QStringLiteral("m1"));
            return m1.value(QStringLiteral("linesReceived")).toInteger() == lines.size();
        },
        kLimitMs))
        << QJsonDocument(m1).toJson().constData();
    EXPECT_EQ(m1.value(QStringLiteral("programLines")).toInteger(), lines.size());
    EXPECT_EQ(m1.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
    EXPECT_TRUE(m1.value(QStringLiteral("operated")).toBool());
    EXPECT_EQ(m1.value(QStringLiteral("starvation")).toDouble(), 0.0);

    const ShopHttpAnswer program = request("GET", QStringLiteral("/api/machines/m1/program"));
    EXPECT_EQ(program.status, 200);
    EXPECT_EQ(program.body, crlfText(lines));
    // The others went on with their own READ.
    EXPECT_EQ(machine(QStringLiteral("m2")).value(QStringLiteral("state")).toString(),
              QStringLiteral("waiting"));

    const QJsonObject wire = request("GET", QStringLiteral("/api/machines/m1/wire?since=0")).json();
    QString received;
    QSet<QString> rowIds; // a row is where it begins: its event and the byte in it
    for (const QJsonValue& row : wire.value(QStringLiteral("rows")).toArray()) {
        const QString id = QStringLiteral("%1:%2")
                               .arg(row.toObject().value(QStringLiteral("seq")).toInteger())
                               .arg(row.toObject().value(QStringLiteral("offset")).toInteger());
        EXPECT_FALSE(rowIds.contains(id)) << id.toStdString();
        rowIds.insert(id);
        if (row.toObject().value(QStringLiteral("direction")).toString() ==
            QStringLiteral("from host"))
            received += row.toObject().value(QStringLiteral("text")).toString();
    }
    EXPECT_TRUE(received.contains(QStringLiteral("O1234 (API)<CR><LF>"))) << received.toStdString();
    const qint64 next = wire.value(QStringLiteral("next")).toInteger();
    EXPECT_GT(next, 0);
    const QJsonObject later =
        request("GET", QStringLiteral("/api/machines/m1/wire?since=%1").arg(next)).json();
    EXPECT_LE(later.value(QStringLiteral("rows")).toArray().size(), 1);
}

// Every refusal answers with its status and a JSON error, and leaves the machine as it was.
TEST_F(ShopHttp, ErrorsAnswerWithTheirStatus) {
    ASSERT_TRUE(startShop());
    // m2: its own READ ended by hand, a long program loaded and punched (slowly: 1200 baud).
    ASSERT_EQ(request("POST", QStringLiteral("/api/machines/m2/reset")).status, 200);
    const QByteArray longProgram = crlfText(programLines(400, QStringLiteral("SLOW")));
    ASSERT_EQ(request("PUT", QStringLiteral("/api/machines/m2/program"), longProgram).status, 200);
    ASSERT_EQ(request("POST", QStringLiteral("/api/machines/m2/punch")).status, 200);
    const QByteArray overLimit(1024 * 1024 + 1, 'X');

    struct Case {
        const char* verb;
        QString path;
        QByteArray body;
        int status;
        QByteArray allow;
    };
    const Case cases[] = {
        {"GET", QStringLiteral("/api/machines/nobody"), {}, 404, {}},
        {"POST", QStringLiteral("/api/machines/nobody/read"), {}, 404, {}},
        {"GET", QStringLiteral("/api/machines/m1/nothing"), {}, 404, {}},
        {"GET", QStringLiteral("/api/nothing"), {}, 404, {}},
        {"GET", QStringLiteral("/nothing.html"), {}, 404, {}},
        {"POST", QStringLiteral("/api/machines"), {}, 405, "GET"},
        {"DELETE", QStringLiteral("/api/machines/m1"), {}, 405, "GET"},
        {"GET", QStringLiteral("/api/machines/m1/read"), {}, 405, "POST"},
        {"POST", QStringLiteral("/api/machines/m1/program"), {}, 405, "GET, PUT"},
        {"POST", QStringLiteral("/api/machines/m1/power-off"), {}, 400, {}},
        {"POST", QStringLiteral("/api/machines/m1/unplug?seconds=soon"), {}, 400, {}},
        {"POST", QStringLiteral("/api/machines/m1/power-off?seconds=0"), {}, 400, {}},
        {"POST", QStringLiteral("/api/machines/m1/power-off?seconds=-3"), {}, 400, {}},
        {"GET", QStringLiteral("/api/machines/m1/wire?since=-1"), {}, 400, {}},
        {"GET", QStringLiteral("/api/machines/m1/wire?since=x"), {}, 400, {}},
        {"POST", QStringLiteral("/api/machines/m2/punch"), {}, 409, {}},        // while punching
        {"PUT", QStringLiteral("/api/machines/m2/program"), "G0\r\n", 409, {}}, // likewise
        {"PUT", QStringLiteral("/api/machines/m1/program"), "G0\r\n", 409, {}}, // in READ
        {"POST", QStringLiteral("/api/machines/m3/punch"), {}, 409, {}},        // nothing to punch
        {"PUT", QStringLiteral("/api/machines/m3/program"), overLimit, 413, {}},
    };
    for (const Case& c : cases) {
        const ShopHttpAnswer answer = request(c.verb, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.verb << " " << c.path.toStdString();
        EXPECT_FALSE(answer.json().value(QStringLiteral("error")).toString().isEmpty())
            << c.verb << " " << c.path.toStdString() << ": " << answer.body.constData();
        EXPECT_EQ(answer.allow, c.allow) << c.verb << " " << c.path.toStdString();
    }
    EXPECT_EQ(machine(QStringLiteral("m2")).value(QStringLiteral("state")).toString(),
              QStringLiteral("punching"));
    EXPECT_EQ(machine(QStringLiteral("m3")).value(QStringLiteral("programLines")).toInteger(), 0);

    // Powered off for a minute: its keys are refused until the port is back.
    ASSERT_EQ(request("POST", QStringLiteral("/api/machines/m3/power-off?seconds=60")).status, 200);
    const QJsonObject off = machine(QStringLiteral("m3"));
    EXPECT_EQ(off.value(QStringLiteral("state")).toString(), QStringLiteral("powered off"));
    EXPECT_EQ(off.value(QStringLiteral("step")).toString(), QStringLiteral("power-off 60"));
    EXPECT_FALSE(off.value(QStringLiteral("portOpen")).toBool());
    EXPECT_EQ(request("POST", QStringLiteral("/api/machines/m3/read")).status, 409);
    EXPECT_EQ(request("POST", QStringLiteral("/api/machines/m3/unplug?seconds=1")).status, 409);
}

// A machine whose script would end after one program: RESET pressed through the API in the
// middle of its program takes it over. Cut short by the operator, the program is no failure, and
// the machine has not finished: when the others have, the shop runs on, and the machine takes
// the operator's READ. Stopped, the shop ends with exit 0.
TEST_F(ShopHttp, MachineTakenOverOutlivesItsScript) {
    script = QStringLiteral("read");
    ASSERT_TRUE(startShop());
    DncSendOptions part;
    part.waitForDc1 = true;
    part.timeoutMs = kLimitMs;
    const QStringList partLines = programLines(5, QStringLiteral("PART"));
    {
        HostThread host(*ports[0]);
        host.send(hostLines(partLines, TapeAscii), part);
        host.join();
    }
    QJsonObject cut;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            cut = machine(QStringLiteral("m1"));
            return cut.value(QStringLiteral("linesReceived")).toInteger() == partLines.size();
        },
        kLimitMs))
        << QJsonDocument(cut).toJson().constData();
    ASSERT_EQ(request("POST", QStringLiteral("/api/machines/m1/reset")).status, 200);

    DncSendOptions whole = part;
    whole.endChar = ControlChar::DC4;
    for (int i : {1, 2}) {
        HostThread host(*ports[size_t(i)]);
        host.send(hostLines(programLines(20, QStringLiteral("WHOLE")), TapeAscii), whole);
        host.join();
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return machine(QStringLiteral("m2")).value(QStringLiteral("state")) == "done" &&
                   machine(QStringLiteral("m3")).value(QStringLiteral("state")) == "done";
        },
        kLimitMs));
    QTest::qWait(500); // a shop whose machines have all finished ends at once
    ASSERT_EQ(shop->state(), QProcess::Running) << shop->readAllStandardOutput().constData();
    const QJsonObject m1 = machine(QStringLiteral("m1"));
    EXPECT_EQ(m1.value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
    EXPECT_TRUE(m1.value(QStringLiteral("operated")).toBool());
    EXPECT_EQ(m1.value(QStringLiteral("step")).toString(), QString()) << "no step of the script";

    ASSERT_EQ(request("POST", QStringLiteral("/api/machines/m1/read")).status, 200);
    const QStringList lines = programLines(12, QStringLiteral("BY HAND"));
    {
        HostThread host(*ports[0]);
        host.send(hostLines(lines, TapeAscii), whole);
        host.join();
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return request("GET", QStringLiteral("/api/machines/m1/program")).body ==
                   crlfText(lines);
        },
        kLimitMs));
    shop->terminate();
    ASSERT_TRUE(shop->waitForFinished(kLimitMs));
    EXPECT_EQ(shop->exitCode(), 0) << shop->readAllStandardOutput().constData();
}

// The stream starts with every machine, then carries the machines that changed.
TEST_F(ShopHttp, EventStreamCarriesTheMachinesThatChanged) {
    ASSERT_TRUE(startShop());
    std::unique_ptr<QNetworkReply> stream(
        network.get(QNetworkRequest(QUrl(base + QStringLiteral("api/events")))));
    QList<QJsonArray> messages;
    QByteArray pending;
    QObject::connect(stream.get(), &QNetworkReply::readyRead, [&] {
        pending += stream->readAll();
        qsizetype end = 0;
        while ((end = pending.indexOf("\n\n")) >= 0) {
            const QByteArray message = pending.left(end);
            pending.remove(0, end + 2);
            const qsizetype data = message.indexOf("data: ");
            if (data >= 0)
                messages.append(QJsonDocument::fromJson(message.mid(data + 6))
                                    .object()
                                    .value(QStringLiteral("machines"))
                                    .toArray());
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, kLimitMs));
    EXPECT_EQ(stream->header(QNetworkRequest::ContentTypeHeader).toString(),
              QStringLiteral("text/event-stream"));
    ASSERT_EQ(messages.first().size(), kMachines);

    ASSERT_EQ(request("POST", QStringLiteral("/api/machines/m2/reset")).status, 200);
    const auto m2Stopped = [&] {
        for (const QJsonArray& message : messages) {
            for (const QJsonValue& m : message) {
                if (m.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("m2") &&
                    m.toObject().value(QStringLiteral("mode")).toString() ==
                        QStringLiteral("stopped"))
                    return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(m2Stopped, kLimitMs));
    // Every later message holds only what changed: never m1 and m3, which did nothing.
    for (qsizetype i = 1; i < messages.size(); ++i) {
        for (const QJsonValue& m : messages[i])
            EXPECT_EQ(m.toObject().value(QStringLiteral("name")).toString(), QStringLiteral("m2"));
    }
}

// With a token every request must carry it; an address other computers reach needs one.
TEST_F(ShopHttp, TokenIsCheckedOnEveryRequest) {
    const QString tokenFile = file(QStringLiteral("token"));
    ASSERT_TRUE(writeBytes(tokenFile, "s3cret-token\n"));
    ASSERT_TRUE(startShop({QStringLiteral("--http-token"), tokenFile}));
    const struct {
        QByteArray authorization;
        int status;
    } cases[] = {
        {{}, 401},
        {"Bearer wrong", 401},
        {"Bearer s3cret-token-and-more", 401},
        {"Basic s3cret-token", 401},
        {"Bearer s3cret-token", 200},
    };
    for (const auto& c : cases) {
        for (const QString& path : {QStringLiteral("/api/machines"), QStringLiteral("/"),
                                    QStringLiteral("/api/machines/m1/program")}) {
            const ShopHttpAnswer answer = request("GET", path, {}, c.authorization);
            EXPECT_EQ(answer.status, c.status)
                << c.authorization.constData() << " " << path.toStdString();
        }
    }
    EXPECT_EQ(request("POST", QStringLiteral("/api/machines/m1/reset")).status, 401);
    EXPECT_EQ(machine(QStringLiteral("m1")).value(QStringLiteral("error")).toString().isEmpty(),
              false);

    // A browser signs in once at /?token=TOKEN and carries the cookie it gets from then on.
    EXPECT_EQ(request("GET", QStringLiteral("/?token=wrong")).status, 401);
    EXPECT_TRUE(network.cookieJar()->cookiesForUrl(QUrl(base)).isEmpty());
    const ShopHttpAnswer signedIn = request("GET", QStringLiteral("/?token=s3cret-token"));
    EXPECT_EQ(signedIn.status, 200) << "redirected to the dashboard";
    const QList<QNetworkCookie> cookies = network.cookieJar()->cookiesForUrl(QUrl(base));
    ASSERT_EQ(cookies.size(), 1);
    EXPECT_TRUE(cookies[0].isHttpOnly());
    EXPECT_EQ(cookies[0].sameSitePolicy(), QNetworkCookie::SameSite::Strict);
    EXPECT_EQ(request("GET", QStringLiteral("/api/machines")).status, 200);
    EXPECT_EQ(request("GET", QStringLiteral("/api/machines"), {}, "Bearer wrong").status, 401)
        << "a wrong header is not made good by the cookie";

    QProcess open;
    open.start(cliPath(), {QStringLiteral("shop"), file(QStringLiteral("shop.ini")),
                           QStringLiteral("--http"), QStringLiteral("0.0.0.0:0")});
    ASSERT_TRUE(open.waitForFinished(kLimitMs));
    EXPECT_EQ(open.exitCode(), ExitCode::Usage);
    EXPECT_TRUE(open.readAllStandardError().contains("--http-token"));
}
