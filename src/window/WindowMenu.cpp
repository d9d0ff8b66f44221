#include "window/WindowMenu.h"

#include "window/OpenDocument.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace {
const char* const kIdentifierProperty = "systemMenuIdentifier";
}

WindowMenu::WindowMenu(QWidget* window)
    : QObject(window), m_window(window), m_menu(new QMenu(window)) {
    m_menu->setObjectName(QStringLiteral("WindowMenu"));
    QAction* minimize = m_menu->addAction(QStringLiteral("Minimize"));
    minimize->setObjectName(QStringLiteral("MinimizeAction"));
    QAction* close = m_menu->addAction(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("CloseAction"));
    connect(minimize, &QAction::triggered, this, &WindowMenu::MinimizeTriggered);
    connect(close, &QAction::triggered, this, &WindowMenu::CloseTriggered);
    connect(m_menu, &QMenu::triggered, this, &WindowMenu::ItemTriggered);
    m_systemMenu.OpenDocument = &::OpenDocument;
}

WindowMenu::~WindowMenu() {
    delete m_menu;
}

void WindowMenu::BuildOnce(const QString& options) {
    if (!m_menuBuilt && m_menu)
        addSystemItems(m_systemMenu.BuildSystemMenu(options));
    m_menuBuilt = true;
}

void WindowMenu::addSystemItems(const QList<SystemMenu::Item>& items) {
    for (const SystemMenu::Item& item : items) {
        if (item.separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(item.text);
        action->setProperty(kIdentifierProperty, item.identifier);
    }
}

void WindowMenu::ItemTriggered(QAction* action) {
    const QVariant identifier = action->property(kIdentifierProperty);
    if (identifier.isValid())
        m_systemMenu.Dispatch(identifier.toInt());
}

void WindowMenu::MinimizeTriggered() {
    if (m_window)
        m_window->showMinimized();
}

void WindowMenu::CloseTriggered() {
    if (m_window)
        m_window->close();
}

void WindowMenu::popup(const QPoint& globalPos) {
    if (m_menu)
        m_menu->popup(globalPos);
}

void WindowMenu::ShowOnRightClick(QWidget* area) {
    area->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(area, &QWidget::customContextMenuRequested, this,
            [this, area](const QPoint& pos) { popup(area->mapToGlobal(pos)); });
}
