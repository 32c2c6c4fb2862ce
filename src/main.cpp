#include <iostream>

#include "core/firewall.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
    return ui::run(argc, argv, ui::FacilityProbes::system(), std::cout, core::firewall::is_admin);
}
