#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QWebSocket>

// A headless Chromium driven through the DevTools protocol over its WebSocket, for the tests of
// the dashboard in a real browser: one page, JavaScript evaluated in it, a screenshot of it. The
// calls wait (generously) for their answers on the test's event loop.
class DevToolsBrowser {
public:
    DevToolsBrowser();
    ~DevToolsBrowser(); // ends the browser

    // The browser to use: $KAVRO_CHROMIUM, else chromium (or chromium-browser, google-chrome) on
    // the PATH or in /usr/bin; empty when there is none.
    static QString findChromium();

    // Starts the browser and connects to it; false with the reason.
    bool start(const QString& chromium, int limitMs, QString* error);
    // Opens url in a page of width x height pixels.
    bool open(const QString& url, int width, int height);
    // The value of a JavaScript expression in the page (a promise is awaited); an exception
    // gives an undefined value and its text in lastError().
    QJsonValue evaluate(const QString& expression);
    // Waits until the expression is true in the page.
    bool waitFor(const QString& expression, int limitMs);
    // A PNG of the page as it shows now.
    QByteArray screenshot();
    const QString& lastError() const { return m_lastError; }

private:
    QJsonObject call(const QString& method, const QJsonObject& params, bool onPage = true);
    void onMessage(const QString& text);

    QProcess m_process;
    QTemporaryDir m_profile;
    QWebSocket m_socket;
    QString m_session; // the page's session
    int m_nextId = 1;
    int m_limitMs = 60000;
    QHash<int, QJsonObject> m_answers;
    QString m_lastError;
};
