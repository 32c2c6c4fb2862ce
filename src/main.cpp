#include <cstdio>
#include <string>

#include "core/firewall.h"
#include "ui/startup.h"
#include "ui/user_console.h"

int main(int argc, char** argv) {
    ui::BannerBox box;
    if (!ui::attach_user_console()) {
        box = [](const std::string& banner) {
            ui::show_system_box("Quorvel — Dependencias faltantes", banner);
        };
    }
    const ui::Console console = [](const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    };
    return ui::run(argc, argv, ui::FacilityProbes::system(), console, core::firewall::is_admin,
                   box);
}
