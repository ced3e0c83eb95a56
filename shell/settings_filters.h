#pragma once
// The collection filters of the settings window: per category its eight flags, the
// lowest year and the smallest file size, the fill-only switches, the lowest issue of
// 综艺片 and the excluded formats. User-interface thread.
#include <string>
#include <string_view>

class SettingsWindow;

// Pauses of the "OK" caption of a 修改 button, in milliseconds.
inline constexpr int kYearRuleOkMs = 500;

// Handlers on the window's controls.
void onFilterTableRowChanged(SettingsWindow& w);
void onFilterTableDoubleClicked(SettingsWindow& w);
void onSaveFilterTypeClicked(SettingsWindow& w);
// Every row's cells from its stored flags, "未配置" (all off) when never stored.
void refreshFilterTable(SettingsWindow& w);
void onYearFilterTypeSelected(SettingsWindow& w);
void onSaveYearRuleClicked(SettingsWindow& w);
void onSizeRuleCategorySelected(SettingsWindow& w);
void onSaveSizeRuleClicked(SettingsWindow& w);
void onFillSeriesCheckClicked(SettingsWindow& w);
void onFillVarietyCheckClicked(SettingsWindow& w);
void onFillAnimationCheckClicked(SettingsWindow& w);
void onFillMusicVideoCheckClicked(SettingsWindow& w);
void onVarietyEpisodeRuleTextChanged(SettingsWindow& w);
void onFilterFormatsTextChanged(SettingsWindow& w);

void connectFilterSettings(SettingsWindow& w);
