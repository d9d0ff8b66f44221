#pragma once

// Starts Kavro: creates the data module, the main window and the late start-up in their order,
// shows the panel and runs the event loop. Returns the exit code.
int RunKavro(int argc, char** argv);
