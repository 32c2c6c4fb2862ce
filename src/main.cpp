#include <iostream>

#include "core/base/platform.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
    return ui::run(argc, argv, ui::FacilityProbes::system(), std::cout, core::is_admin);
}
