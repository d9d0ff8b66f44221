#include "support/FakePanel.h"

FakePanel::FakePanel() {
    lists[PickList::CommPort] = {};
    lists[PickList::Baud] = {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "115200"};
    lists[PickList::Mode] = {"Xon/Xoff", "CTS/RTS", "None"};
    lists[PickList::DataBits] = {"7", "8"};
    lists[PickList::Parity] = {"Even", "Odd", "None"};
    lists[PickList::StopBits] = {"1", "2"};
    lists[PickList::EndChar] = {"#3", "#4", "#20"};
    lists[PickList::Format] = {"ASCII", "ISO", "EIA"};
    for (Lamp lamp : {Lamp::Cts, Lamp::Dtr, Lamp::Xon})
        lamps[lamp] = true;
    intervals[PanelTimer::DripFeed] = 1000;
    intervals[PanelTimer::Edit] = 700;
    intervals[PanelTimer::FixDraw] = 10;
    intervals[PanelTimer::Repeat] = 2000;
}

QString FakePanel::selectedItemText(PickList list) const {
    const int index = selectedIndex(list);
    return index < 0 ? QString() : lists.value(list).value(index);
}

int FakePanel::selectedIndex(PickList list) const {
    const int index = selection.value(list, -1);
    return index >= 0 && index < lists.value(list).size() ? index : -1;
}

void FakePanel::setSelectedIndex(PickList list, int index) {
    selection[list] = index >= 0 && index < lists.value(list).size() ? index : -1;
    typed.remove(list);
}

QStringList FakePanel::items(PickList list) const { return lists.value(list); }

void FakePanel::addItem(PickList list, const QString& text) { lists[list].append(text); }

void FakePanel::setItemText(PickList list, int index, const QString& text) {
    if (index >= 0 && index < lists[list].size())
        lists[list][index] = text;
}

QString FakePanel::editText(PickList list) const {
    if (typed.contains(list))
        return typed.value(list);
    return selectedItemText(list);
}

void FakePanel::setStatusText(const QString& text) {
    statusLine = text;
    statusHistory.append(text);
}

void FakePanel::setActiveLine(int n) {
    if (memory.isEmpty())
        memory.appendLine(QString());
    caretLine = qBound(0, n, memory.lineCount() - 1);
    processEvents();
}

void FakePanel::processEvents() {
    ++eventPasses;
    if (onProcessEvents)
        onProcessEvents();
}

void FakePanel::select(PickList list, const QString& text) {
    setSelectedIndex(list, lists.value(list).indexOf(text));
}
