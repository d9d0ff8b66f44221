#pragma once

class ControlEngine;
class MainWindow;

// Connects the panel to its control, both ways: what the operator asks for goes to the control's
// slots, the panel's lists, boxes and switches become the control's settings whenever one of them
// changes, and what the control reports is painted on the panel.
void ConnectPanel(MainWindow& form, ControlEngine& control);
