#include "platform/ui/tray.h"

namespace platform {

void refreshTrayIcons() {}

}  // namespace platform
