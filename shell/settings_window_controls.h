#pragma once
// The settings window's controls as the deploy handlers take them, and the wiring of
// those handlers to the window's buttons.
#include "deploy/database_kind.h"
#include "deploy/site_deploy.h"
#include "deploy/site_settings.h"

class SettingsWindow;

deploy::SqlLoginControls sqlLoginControls(SettingsWindow& w);
deploy::DatabaseKindControls databaseKindControls(SettingsWindow& w);
deploy::SiteSetupControls siteSetupControls(SettingsWindow& w);
deploy::SitePageControls sitePageControls(SettingsWindow& w);

// Connects the site's server, virtual directory and template handlers, and the site
// settings' save button, to their controls.
void connectSiteControls(SettingsWindow& w);
