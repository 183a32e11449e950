// The configuration-value stand-in on a whole host platform.
#include "HostPcdStandIn.h"

#include <HostPlatform.h>

namespace host {

std::unique_ptr<PcdStandIn> InstallPcdStandIn(Platform &P) { return InstallPcdStandIn(P.Boot(), P.Vm()); }

}  // namespace host
