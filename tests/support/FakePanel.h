#pragma once

#include "engine/Panel.h"
#include "tape/ProgramMemory.h"

#include <QMap>
#include <functional>

// A panel of plain values, with the main window's item lists and start state, for logic tests.
class FakePanel : public Panel {
public:
    FakePanel();

    QString selectedItemText(PickList list) const override;
    int selectedIndex(PickList list) const override;
    void setSelectedIndex(PickList list, int index) override;
    QStringList items(PickList list) const override;
    void addItem(PickList list, const QString& text) override;
    void setItemText(PickList list, int index, const QString& text) override;
    QString editText(PickList list) const override;

    bool isTicked(Option option) const override { return ticked.value(option); }
    void setTicked(Option option, bool on) override { ticked[option] = on; }
    bool isSwitchOn(Switch which) const override { return switches.value(which); }

    void setLamp(Lamp lamp, bool on) override { lamps[lamp] = on; }
    void setPortLabel(const QString& text) override { portLabelText = text; }
    void setStatusText(const QString& text) override;
    QString portLabel() const override { return portLabelText; }
    QString statusText() const override { return statusLine; }

    void setTimerActive(PanelTimer timer, bool active) override { timers[timer] = active; }
    bool isTimerActive(PanelTimer timer) const override { return timers.value(timer); }
    void setTimerInterval(PanelTimer timer, int ms) override { intervals[timer] = ms; }
    int timerInterval(PanelTimer timer) const override { return intervals.value(timer); }

    ProgramMemory& programMemory() override { return memory; }
    void setActiveLine(int n) override;
    int activeLine() const override { return caretLine; }
    void setEditIndicator(bool on) override { editIndicator = on; }
    void repaintProgram() override { ++repaints; }

    void clearErrors() override { errorList.clear(); }
    void addError(const QString& entry) override { errorList.append(entry); }
    QStringList errors() const override { return errorList; }
    int referenceLineCount() const override { return reference.size(); }
    QString referenceLine(int index) const override { return reference.value(index); }

    // Runs onProcessEvents (if set) so a test can act "during" a long operation.
    void processEvents() override;

    // Selects the entry with this text (exact); none when it is not listed.
    void select(PickList list, const QString& text);
    // Types a text into an editable list (the port list).
    void setEditText(PickList list, const QString& text) { typed[list] = text; }

    QMap<PickList, QStringList> lists;
    QMap<PickList, int> selection;
    QMap<PickList, QString> typed;
    QMap<Option, bool> ticked;
    QMap<Switch, bool> switches;
    QMap<Lamp, bool> lamps;
    QMap<PanelTimer, bool> timers;
    QMap<PanelTimer, int> intervals;
    QString portLabelText = QStringLiteral("---");
    QString statusLine = QStringLiteral("---");
    QStringList statusHistory;
    ProgramMemory memory;
    int caretLine = 0;
    bool editIndicator = false;
    int repaints = 0;
    int eventPasses = 0;
    QStringList errorList;
    QStringList reference;
    std::function<void()> onProcessEvents;
};
