#include "window/WindowMenu.h"

#include "window/OpenDocument.h"

#include <QAction>
#include <QActionGroup>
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

// Below a separator, after the system items: "Control" with one choice per family.
void WindowMenu::AddControlChoice(ControlFamily current) {
    if (m_controlMenu || !m_menu)
        return;
    m_menu->addSeparator();
    m_controlMenu = m_menu->addMenu(QStringLiteral("Control"));
    m_controlMenu->setObjectName(QStringLiteral("ControlMenu"));
    m_controlGroup = new QActionGroup(m_controlMenu);
    m_controlGroup->setExclusive(true);
    const QStringList names = ControlFamilyText::names();
    for (int i = 0; i < names.size(); ++i) {
        const auto family = static_cast<ControlFamily>(i);
        const QString text = family == ControlFamily::Panel
                                 ? QStringLiteral("Panel (tape reader/punch)")
                                 : ControlFamilyText::title(family);
        QAction* choice = m_controlMenu->addAction(text);
        choice->setObjectName(QStringLiteral("Control_") + names.at(i));
        choice->setCheckable(true);
        m_controlGroup->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, family] { emit controlChosen(family); });
    }
    showControl(current);
}

void WindowMenu::showControl(ControlFamily family) {
    if (!m_controlGroup)
        return;
    const QList<QAction*> choices = m_controlGroup->actions();
    const int index = static_cast<int>(family);
    if (index >= 0 && index < choices.size())
        choices.at(index)->setChecked(true);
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
