#pragma once

#include <string>

namespace ui {

// A program of the Windows GUI subsystem gets no console of its own: started
// from a console it attaches to that one (and prints there, in UTF-8), started
// from Explorer it has none and text it prints is lost. Elsewhere standard
// output is always where the user started the program from.
bool attach_user_console();

// A message box of the system's own, for text that must reach the user before
// (or without) a Qt platform: nothing on systems where the console always is.
void show_system_box(const std::string& title, const std::string& text);

}  // namespace ui
