#include "ui/user_console.h"

namespace ui {

bool attach_user_console() {
    return true;
}

void show_system_box(const std::string&, const std::string&) {}

}  // namespace ui
