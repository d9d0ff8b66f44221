#pragma once

#include "device/naming/PortListProvider.h"
#include "engine/ControlEngine.h"
#include "support/FakeSerialDevice.h"
#include "tape/ProgramMemory.h"
#include "window/KavroSession.h"
#include "window/MainWindow.h"
#include "window/ProgramView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// One run of the whole program (KavroSession) with the real panel, offscreen, in a user files
// folder of its own. The test works the panel as an operator would: buttons, lists and check
// boxes are found by their object names. Errors the program reports go to `reported`.
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    void TearDown() override { session.reset(); }

    QString userFiles() const { return folder.path() + QLatin1Char('/'); }
    QString settingsFile() const { return userFiles() + QStringLiteral("kavro.ini"); }

    void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(bytes);
    }
    QByteArray readFile(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Starts the program. Unless the environment says otherwise the user files folder is the
    // test's; errors are always reported to the test.
    void start(StartupEnvironment environment = {}) {
        if (!environment.findUserFilesPath)
            environment.findUserFilesPath = [this] { return userFiles(); };
        environment.reportError = [this](const QString& text) { reported.append(text); };
        session = std::make_unique<KavroSession>(std::move(environment));
        session->show();
    }

    // Ends the run as the process would end, so the next start() begins afresh.
    void end() { session.reset(); }

    MainWindow& form() { return session->mainWindow(); }

    template <class W> W* control(const char* name) {
        W* widget = form().findChild<W*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << "no control " << name;
        return widget;
    }

    void click(const char* button) {
        if (auto* key = control<QAbstractButton>(button))
            QTest::mouseClick(key, Qt::LeftButton);
    }

    void select(const char* list, const QString& entry) {
        auto* combo = control<QComboBox>(list);
        if (!combo)
            return;
        const int index = combo->findText(entry, Qt::MatchExactly);
        ASSERT_GE(index, 0) << list << " has no entry " << entry.toStdString();
        combo->setCurrentIndex(index);
    }

    QString selected(const char* list) {
        auto* combo = control<QComboBox>(list);
        return combo && combo->currentIndex() >= 0 ? combo->itemText(combo->currentIndex())
                                                   : QString();
    }

    // Ticks or unticks by clicking (some boxes lie outside the client area, where a mouse
    // cannot reach them).
    void tick(const char* box, bool on = true) {
        if (auto* check = control<QCheckBox>(box); check && check->isChecked() != on)
            check->click();
    }
    bool ticked(const char* box) {
        auto* check = control<QCheckBox>(box);
        return check && check->isChecked();
    }

    ProgramMemory& memory() { return *control<ProgramView>("Memo1")->memory(); }
    QStringList programLines() { return memory().lines(); }
    QString errorList() { return control<QPlainTextEdit>("Memo2")->toPlainText(); }
    QString expectedList() { return control<QPlainTextEdit>("ExpectedList")->toPlainText(); }
    QString counts() { return control<QLabel>("LineCheckCounts")->text(); }
    QString portLabel() { return control<QLabel>("Label10")->text(); }
    QString statusLine() { return control<QLabel>("Label11")->text(); }
    QString outcomeLine() { return control<QLabel>("TransferOutcomeLabel")->text(); }

    QTemporaryDir folder;
    std::unique_ptr<KavroSession> session;
    QStringList reported;
};

// A port list of fixed ports.
class FixedPortList : public PortListProvider {
public:
    explicit FixedPortList(QList<PortRecord> ports) : m_ports(std::move(ports)) {}
    // Ports known only by their names ("COM1", "COM3"): their entries are "1=", "3=".
    explicit FixedPortList(const QStringList& names) {
        for (const QString& name : names)
            m_ports.append(PortRecord{name.mid(3).toInt(), QString(), QString()});
    }
    QList<PortRecord> ports() const override { return m_ports; }

private:
    QList<PortRecord> m_ports;
};

// The program on a fake serial device with a fixed port list. `steps` records the start-up's
// calls into the machine in their order.
class FakeDeviceSession : public SessionFixture {
protected:
    void startWithFake(const QStringList& ports = {QStringLiteral("COM1")}) {
        StartupEnvironment environment;
        environment.makeDevice = [this] {
            steps.append(QStringLiteral("device"));
            auto fake = std::make_unique<FakeSerialDevice>();
            device = fake.get();
            if (!failOpenMessage.isEmpty())
                device->failOpen(failOpenMessage);
            return fake;
        };
        environment.findUserFilesPath = [this] {
            steps.append(QStringLiteral("user files folder"));
            return userFiles();
        };
        environment.makePortList = [this, ports](const QString& settings) {
            steps.append(QStringLiteral("port list from %1, %2 opens before")
                             .arg(settings)
                             .arg(device ? device->opens() : -1));
            return std::make_unique<FixedPortList>(ports);
        };
        environment.settingsFile = iniArgument;
        environment.port = portArgument;
        start(std::move(environment));
    }

    QString iniArgument;  // set before startWithFake: kavro --ini FILE
    QString portArgument; // set before startWithFake: kavro --port N|COMn|PATH
    FakeSerialDevice* device = nullptr;
    QString failOpenMessage; // set before startWithFake: every open fails with it
    QStringList steps;
};
