#include "core/base/platform.h"
#include "core/firewall.h"

namespace core::firewall {

bool is_admin() {
    return core::is_admin();
}

}  // namespace core::firewall
