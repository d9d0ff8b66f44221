#pragma once

#include <QString>
#include <QStringList>

class ProgramMemory;

// The controls of the operator panel, as the program's logic reads and writes them. The main
// window implements this; tests may implement it with plain values.
enum class PickList { CommPort, Baud, Mode, DataBits, Parity, StopBits, EndChar, Format };
enum class Option { DtrAlways, CtsAlways, SecondPercent, CheckLines };
enum class Switch { DripFeed, Speed };  // "Drip Feed" (Switch2) and "Speed" (Switch1)
enum class Lamp { Cts, Dtr, Xon };
enum class PanelTimer { DripFeed, Edit, FixDraw, Repeat };

class Panel {
public:
    virtual ~Panel() = default;

    // Pick lists. The selected entry's text is empty and the index -1 when nothing is selected.
    virtual QString selectedItemText(PickList list) const = 0;
    virtual int selectedIndex(PickList list) const = 0;
    // Selects an entry; -1 (or an index beyond the list) leaves no entry selected.
    virtual void setSelectedIndex(PickList list, int index) = 0;
    virtual QStringList items(PickList list) const = 0;
    virtual void addItem(PickList list, const QString& text) = 0;
    virtual void setItemText(PickList list, int index, const QString& text) = 0;
    // The text of an editable list (the port list): the selected entry or what was typed.
    virtual QString editText(PickList list) const = 0;

    virtual bool isTicked(Option option) const = 0;
    virtual void setTicked(Option option, bool ticked) = 0;
    virtual bool isSwitchOn(Switch which) const = 0;

    virtual void setLamp(Lamp lamp, bool on) = 0;  // lime when on, red when off
    virtual void setPortLabel(const QString& text) = 0;
    virtual void setStatusText(const QString& text) = 0;  // shows at once, also mid-transfer
    virtual QString portLabel() const = 0;
    virtual QString statusText() const = 0;

    virtual void setTimerActive(PanelTimer timer, bool active) = 0;
    virtual bool isTimerActive(PanelTimer timer) const = 0;
    virtual void setTimerInterval(PanelTimer timer, int intervalMs) = 0;
    virtual int timerInterval(PanelTimer timer) const = 0;

    // The program memory and its view.
    virtual ProgramMemory& programMemory() = 0;
    // Moves the caret to line n (an empty memory first gets one empty line; n is clamped),
    // scrolls to it, then lets pending user-interface events run.
    virtual void setActiveLine(int n) = 0;
    virtual int activeLine() const = 0;
    virtual void setEditIndicator(bool on) = 0;
    virtual void repaintProgram() = 0;

    // The error list ("Errors:") and the reference text ("Orig Data:").
    virtual void clearErrors() = 0;
    virtual void addError(const QString& entry) = 0;
    virtual QStringList errors() const = 0;
    virtual int referenceLineCount() const = 0;
    virtual QString referenceLine(int index) const = 0;

    // Lets pending user-interface events run: input, timers, receive events, repaints.
    virtual void processEvents() = 0;
};
