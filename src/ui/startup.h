#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "core/capture.h"

namespace ui {

class MainWindow;

// How each facility is found. The defaults look at this system; tests put in
// their own answers so both failure paths run without uninstalling anything.
struct FacilityProbes {
    std::function<bool()> qt;      // required: a Qt platform the program can show a window on
    std::function<bool()> stats;   // required: the system statistics facility
    std::function<bool()> packet;  // optional: the packet facility
    std::function<bool()> vendor;  // optional: the vendor lookup
    std::function<bool()> ssh;     // optional: the SSH client

    static FacilityProbes system();
};

struct MissingFacilities {
    std::vector<std::string> required;  // component names, in test order
    std::vector<std::string> optional;  // "{component}  (purpose)", in test order
};

MissingFacilities check_dependencies(const FacilityProbes& probes = FacilityProbes::system());

// The console text printed when a required facility is missing.
std::string required_banner(const std::vector<std::string>& missing_required);

// The status bar notice for missing optional facilities.
QString optional_notice(const std::vector<std::string>& missing_optional);

// The one line a tab that needs the packet facility shows while it is
// missing: what to install (or start), and that Quorvel itself must be
// restarted to find it. Empty when nothing is missing.
QString packet_facility_line(core::capture::PacketDriverAbsence why);

// Shows the notice for missing optional facilities in the window's status bar
// (nothing when none is missing).
void show_optional_notice(MainWindow& window, const std::vector<std::string>& missing_optional);

// Looks for the optional facilities off the window's thread once the window
// has painted (as every job, see Launcher::hold), then shows their notice
// there: loading the SSH library, and the crypto libraries it brings, would
// otherwise delay and enlarge the first paint.
// The same line goes to `console` when one is given.
void notice_missing_optional(MainWindow& window, const FacilityProbes& probes,
                             const std::function<void(const std::string&)>& console = {});

// The lines of the privilege warning box, in this system's terms (Administrador
// on Windows, root elsewhere).
QString privilege_warning_text();

// Shows the required facilities' banner to a user who has no console to read
// it on (see attach_user_console()).
using BannerBox = std::function<void(const std::string& banner)>;

// The tab and title icons are emoji. Windows has them in "Segoe UI Emoji":
// when that face is there it is tried first for what the window's faces lack;
// without it the system's own fallback draws them, and no face is required.
void setup_icon_font();

// Prints text where the user started the program (standard output in
// main()). A function rather than a C++ stream: the program's first stream
// builds the whole standard locale, for a banner it prints only when a
// required facility is missing.
using Console = std::function<void(const std::string& text)>;

// The whole start-up; returns the process's exit code. The banner of missing
// required facilities is always printed on `console`, and also handed to
// `banner_box` when there is one. The notice of missing optional facilities
// comes right after the window's first paint. A job still running after the
// close's wait ends with the process at once (see run()).
int run(int argc, char** argv, const FacilityProbes& probes, const Console& console,
        const std::function<bool()>& is_admin, const BannerBox& banner_box = {});

}  // namespace ui
