#pragma once
// The main window's controls as the folders' handlers take them.
#include "catalogue/resource_browser.h"
#include "console/library_views.h"
#include "console/site_users.h"
#include "intake/global_download.h"

class MainWindow;

catalogue::BrowseControls browseControls(MainWindow& window);
// The collection is posted through the window's onAutoQueueButtonClicked.
intake::GlobalDownloadControls globalDownloadControls(MainWindow& window);
console::LocalViewControls localViewControls(MainWindow& window);
console::CommunityControls communityControls(MainWindow& window);
