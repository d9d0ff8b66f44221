#pragma once

#include "window/MessageDialog.h"

#include <QApplication>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

// Answers every message box that shows while it lives: records what the box shows, then clicks
// the named button (or closes the box with -1 when that button is not shown, so a test never
// hangs on a modal dialog).
class MessageBoxDriver {
public:
    struct Seen {
        QString caption;
        QString title;
        QString body;
        QStringList buttons; // texts of Button1..Button3, empty for a hidden button
        QString picture;     // objectName of the one picture shown, empty for none
        int picturesShown = 0;
    };

    explicit MessageBoxDriver(QString buttonToClick = QStringLiteral("Button3"))
        : m_buttonToClick(std::move(buttonToClick)) {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }

    QList<Seen> seen;

    static Seen read(MessageDialog& box) {
        Seen s;
        s.caption = box.windowTitle();
        s.title = box.findChild<QLabel*>(QStringLiteral("TitleLabel"))->text();
        s.body = box.findChild<QLabel*>(QStringLiteral("BodyLabel"))->text();
        for (const char* name : {"Button1", "Button2", "Button3"}) {
            auto* button = box.findChild<QPushButton*>(QLatin1String(name));
            s.buttons << (button->isVisibleTo(&box) ? button->text() : QString());
        }
        for (const char* name : {"ImageWarning", "ImageStop", "ImageQuestion"}) {
            if (box.findChild<QLabel*>(QLatin1String(name))->isVisibleTo(&box)) {
                s.picture = QLatin1String(name);
                ++s.picturesShown;
            }
        }
        return s;
    }

private:
    void answer() {
        auto* box = qobject_cast<MessageDialog*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen << read(*box);
        auto* button = box->findChild<QPushButton*>(m_buttonToClick);
        if (button && button->isVisibleTo(box))
            button->click();
        else
            box->done(-1);
    }

    QString m_buttonToClick;
    QTimer m_timer;
};
