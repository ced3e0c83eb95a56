#include "update/updater_window.h"

int main(int argc, char** argv) { return runUpdater(argc, argv); }
