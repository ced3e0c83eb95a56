/*
 * Defines refreshTrayIcons with an empty body, so calling it changes nothing.
 */
#include "shell/tray.h"

void refreshTrayIcons() {}
