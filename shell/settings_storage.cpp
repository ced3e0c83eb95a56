/*
 * Serves the storage part of the settings window. Free helpers turn disk sizes, a drive-letter
 * text and stored per-drive category lists into the rows of 超级列表框下载类型, detect storage letters, and
 * write or remove an XDG autostart entry. The on… handlers read the window's controls and store
 * settings. connectStorageSettings ties each handler to its control, capturing the window by
 * pointer with the window as the connection's context. Most controls write their key at once. The
 * per-drive category cells live only in the list until 按钮修改下载类型 stores every row together, and
 * switching tabs rebuilds the list from stored settings.
 */
#include "shell/settings_storage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "intake/storage_drives.h"
#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/ui/qt_text.h"
#include "config/keys.h"
#include "config/settings.h"
#include "shell/settings_window.h"

namespace fs = std::filesystem;

namespace {

using platform::q;
using platform::u;

// Serves as the autostart entry's file stem, as its Name= and as the executable's file name under
// the run directory.
constexpr std::string_view kExecutableName = "vodmanager";
// The fifth list column, where a row's "|"-joined category list is kept and edited until it is
// saved.
constexpr int kCategoryColumn = 4;

// The list is single-selection, so the first selected item is the row. Null means nothing is
// selected, and every caller then does nothing.
QTreeWidgetItem* selectedDriveRow(SettingsWindow& w) {
  const QList<QTreeWidgetItem*> selected = w.超级列表框下载类型->selectedItems();
  return selected.isEmpty() ? nullptr : selected.first();
}

// A value of a desktop entry's Exec= key: the path quoted, with the characters that
// quoting reserves escaped, then the string escapes of the file format.
std::optional<std::string> quotedExec(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    // A line break or NUL cannot stand in a one-line key's value, so such a path yields no entry
    // rather than a broken one.
    if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // A second pass over the quoted text applies the file format's string escapes: every backslash,
  // including those just added, is doubled, and % is doubled because it starts a field code in
  // Exec=. Example: a"b becomes "a\"b", then "a\\"b"; 100% becomes "100%%".
  for (char c : quoted) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '%')
      value += "%%";
    else
      value += c;
  }
  return value;
}

}  // namespace

std::string gbText(std::uint64_t bytes) {
  // Rounds to hundredths before printing, so GB-1 bytes gives 1.00 and GB/1000 bytes gives 0.00.
  const double gb = std::round(static_cast<double>(bytes) / 1073741824.0 * 100.0) / 100.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", gb);
  // Only zeros after the point are stripped, because the dot stops the loop: "500.00" becomes
  // "500." and then "500"; "1.50" becomes "1.5"; "0.00" becomes "0".
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s + "GB";
}

std::vector<DriveListRow> driveListRows(std::string_view storageText, std::string_view reserveText) {
  std::vector<DriveListRow> rows;
  // Blanks are dropped first. Each code point, not each byte, then becomes a row, so a non-ASCII
  // character also gets a row of its own.
  const QString letters = q(platform::removeBlanks(storageText));
  for (const char32_t c : letters.toUcs4()) {
    DriveListRow row;
    row.letter = u(QString::fromUcs4(&c, 1));
    std::optional<platform::DiskSpace> space;
    // Only ASCII letters are asked for sizes, upper-cased first. Any other character, or a drive
    // the query does not answer, shows 0GB for both sizes.
    if (c < 128 && std::isalpha(static_cast<unsigned char>(c)))
      space = platform::diskQuery().space(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    row.total = gbText(space ? space->total : 0);
    row.free = gbText(space ? space->free : 0);
    // The reserve box's text is copied as it stands, with "GB" added.
    row.reserve = std::string(reserveText) + "GB";
    // Read from the stored settings, not from the list, so cell edits not saved with 按钮修改下载类型 are
    // not carried into new rows.
    row.categories = readSetting(keys::driveCategories(row.letter));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string editedDriveCategories(std::string_view list, std::string_view category, bool ticked) {
  const std::string member = "|" + std::string(category);
  // Ticking does not check for an existing copy, so the list can hold a category twice.
  if (ticked) return std::string(list) + member;
  std::string out(list);
  // Each search restarts at the erase point, so adjacent copies are all removed. Unticking 动作片 in
  // "|动作片|连续剧|动作片" gives "|连续剧".
  for (std::size_t at = out.find(member); at != std::string::npos; at = out.find(member, at)) out.erase(at, member.size());
  return out;
}

std::string detectStorageLetters() {
  // The mover's re-detection applies the same rule; it lives in intake, which this
  // library does not link.
  std::vector<std::pair<char, std::optional<std::uint64_t>>> drives;
  // Sizes are gathered for every listed letter first. A drive whose query fails keeps an empty
  // total and is skipped below.
  for (char letter : platform::driveLetters()) {
    std::optional<std::uint64_t> total;
    if (auto space = platform::diskQuery().space(letter)) total = space->total;
    drives.emplace_back(letter, total);
  }
  std::string letters;
  for (const auto& [letter, total] : drives) {
    // C is never taken, and neither is any drive without a known total.
    if (letter == 'C' || !total) continue;
    // Compared in units of 2^30 bytes against the minimum lowered by kDriveGbTolerance.
    const double gb = static_cast<double>(*total) / 1073741824.0;
    // Appended only when not already there.
    if (gb >= MIN_STORAGE_DRIVE_GB - kDriveGbTolerance && letters.find(letter) == std::string::npos) letters += letter;
  }
  return letters;
}

std::optional<fs::path> autostartEntryPath() {
  fs::path config;
  // Follows the XDG base-directory rule: XDG_CONFIG_HOME when it is set, non-empty and absolute;
  // otherwise $HOME/.config under the same conditions. A relative value is ignored rather than
  // resolved against the working directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    config = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute())
    config = fs::path(home) / ".config";
  else
    return std::nullopt;
  return config / "autostart" / (std::string(kExecutableName) + ".desktop");
}

std::optional<std::string> autostartEntryText(const fs::path& executable) {
  const auto exec = quotedExec(platform::pathText(executable));
  // A path that cannot stand in Exec= gives no text, and setAutostartEntry then reports failure.
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\nType=Application\nName=" + std::string(kExecutableName) + "\nExec=" + *exec +
         "\nX-GNOME-Autostart-enabled=true\n";
}

bool setAutostartEntry(bool on) {
  const auto entry = autostartEntryPath();
  if (!entry) return false;
  std::error_code ec;
  if (!on) {
    // Removing an entry that does not exist is not an error, so unticking with no entry returns
    // true.
    fs::remove(*entry, ec);
    return !ec;
  }
  const auto text = autostartEntryText(platform::runDirectory() / std::string(kExecutableName));
  if (!text) return false;
  // A failure to make the folder is not checked here. The write below then fails and decides the
  // result.
  fs::create_directories(entry->parent_path(), ec);
  return platform::writeFileDurably(*entry, *text, platform::NewFileMode::Plain);
}

void onConcurrentDownloadsSelected(SettingsWindow& w) {
  // The box is not editable, so its text is always one of its items, stored as it stands.
  writeSetting(keys::同时下载数, u(w.组合框同时下载数->currentText()));
}

void onCacheFolderSelected(SettingsWindow& w) {
  writeSetting(keys::临时下载目录, platform::removeBlanks(u(w.组合框缓存盘->currentText())));
}

void onStorageDrivesTextChanged(SettingsWindow& w) {
  // Only a list of at least one drive letter is stored; anything else waits for the save
  // to name it, and the stored list stays.
  const std::string drives = platform::removeBlanks(u(w.编辑框电影存储盘符->text()));
  if (drives.empty() || !platform::isDriveLetterList(drives)) return;
  writeSetting(keys::电影存储盘符, drives);
  // Runs only after a list was stored, so the drive kinds are noted for the list just written.
  noteStorageDriveKinds();
}

void onDetectStorageDrivesClicked(SettingsWindow& w) {
  // Clearing first makes the following setText a change even when detection returns the letters
  // already shown, so the change handler runs and stores them. The empty text from the clear is
  // itself ignored by that handler.
  w.编辑框电影存储盘符->clear();
  // Through the box, so its change handler writes the setting; none found keeps it.
  w.编辑框电影存储盘符->setText(q(detectStorageLetters()));
}

void onSettingsTabChanged(SettingsWindow& w) {
  QTreeWidget* list = w.超级列表框下载类型;
  // The list is cleared on every tab change, so leaving the page drops any cell edits not yet
  // saved.
  list->clear();
  if (w.选择夹1->currentIndex() != kDownloadSettingsPage) return;
  // Rows come from the two boxes' texts as they stand, which may include letters not yet stored.
  for (const DriveListRow& r : driveListRows(u(w.编辑框电影存储盘符->text()), u(w.编辑框保留空间->text()))) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, q(r.letter));
    item->setText(1, q(r.total));
    item->setText(2, q(r.free));
    item->setText(3, q(r.reserve));
    item->setText(kCategoryColumn, q(r.categories));
  }
}

void onDownloadTypeRowChanged(SettingsWindow& w) {
  const QTreeWidgetItem* row = selectedDriveRow(w);
  if (!row) return;
  w.透明标签下载类型显示->setText(row->text(0) + QString::fromUtf8("盘下载类型"));
  const QString categories = row->text(kCategoryColumn);
  for (QCheckBox* box : w.driveCategoryBoxes) {
    // The box's signals are held while its state is set from the cell.
    const QSignalBlocker block(box);
    // A box with no text is never ticked, since every cell contains the empty string. Otherwise
    // the box is ticked when its text appears anywhere in the cell.
    box->setChecked(!box->text().isEmpty() && categories.contains(box->text()));
  }
}

void onDriveCategoryCheckClicked(SettingsWindow& w, std::size_t index) {
  QTreeWidgetItem* row = selectedDriveRow(w);
  // With no row selected, the click changes only the box. An index past the last box is ignored.
  if (!row || index >= w.driveCategoryBoxes.size()) return;
  const QCheckBox* box = w.driveCategoryBoxes[index];
  // The box's state after the click decides the edit. A box shown unticked whose category is
  // already in the cell therefore appends a second copy.
  row->setText(kCategoryColumn,
               q(editedDriveCategories(u(row->text(kCategoryColumn)), u(box->text()), box->isChecked())));
}

// Each index is the box's position in driveCategoryBoxes, which is filled in kDriveCategories
// order.
void onActionTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 0); }
void onComedyTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 1); }
void onRomanceTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 2); }
void onHorrorTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 3); }
void onSciFiTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 4); }
void onWarTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 5); }
void onDramaTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 6); }
void onAnimationTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 7); }
void onVarietyTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 8); }
void onSerialTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 9); }
void onMusicVideoTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 10); }
void onHd720pTypeCheckClicked(SettingsWindow& w) { onDriveCategoryCheckClicked(w, 11); }

void onSaveDriveTypesClicked(SettingsWindow& w) {
  QTreeWidget* list = w.超级列表框下载类型;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int r = 0; r < list->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* row = list->topLevelItem(r);
    // Each row's key is derived from its letter cell, and all rows are written in a single
    // writeSettings call.
    entries.emplace_back(keys::driveCategories(u(row->text(0))).name, u(row->text(kCategoryColumn)));
  }
  writeSettings(entries);
  QPushButton* button = w.按钮修改下载类型;
  button->setText(QStringLiteral("OK"));
  // The sleep below holds the event loop, so the button is repainted at once to show "OK". A
  // hidden button is not painted.
  if (button->isVisible()) button->repaint();
  // Waits through currentClock, so a test clock can record the wait instead of sleeping.
  platform::currentClock().sleepFor(kDriveTypesOkMs);
  button->setText(QString::fromUtf8("修改"));
}

void onSplitStorageByTypeCheckClicked(SettingsWindow& w) {
  // Stored as switchText of the box's state; the tests expect "真" when ticked and "假" when not.
  writeSetting(keys::启用下载类型分盘存储, switchText(w.选择框启用下载类型分盘存储->isChecked()));
}

void onAutoStartCheckClicked(SettingsWindow& w) {
  const bool on = w.选择框启用开机自动运行->isChecked();
  setAutostartEntry(on);  // a failure is silent; the setting is written all the same
  writeSetting(keys::开机自动运行, switchText(on));
}

void connectStorageSettings(SettingsWindow& w) {
  SettingsWindow* p = &w;
  w.编辑框电影存储盘符->setToolTip(q(kStorageDrivesTip));
  // Every connection uses the window as its context, so it is dropped with the window and p is
  // never used after the window is gone.
  QObject::connect(w.组合框同时下载数, &QComboBox::activated, &w, [p] { onConcurrentDownloadsSelected(*p); });
  // The cache box is editable. connectItemChosen ignores activations caused by typed Enter or loss
  // of focus, so only a choice from its list writes the key here.
  connectItemChosen(w.组合框缓存盘, &w, [p] { onCacheFolderSelected(*p); });
  QObject::connect(w.编辑框电影存储盘符, &QLineEdit::textChanged, &w, [p] { onStorageDrivesTextChanged(*p); });
  QObject::connect(w.按钮1, &QPushButton::clicked, &w, [p] { onDetectStorageDrivesClicked(*p); });
  QObject::connect(w.选择夹1, &QTabWidget::currentChanged, &w, [p] { onSettingsTabChanged(*p); });
  QObject::connect(w.超级列表框下载类型, &QTreeWidget::itemSelectionChanged, &w, [p] { onDownloadTypeRowChanged(*p); });
  // One connection per category box; the captured index picks the box in
  // onDriveCategoryCheckClicked.
  for (std::size_t i = 0; i < w.driveCategoryBoxes.size(); ++i)
    QObject::connect(w.driveCategoryBoxes[i], &QCheckBox::clicked, &w, [p, i] { onDriveCategoryCheckClicked(*p, i); });
  QObject::connect(w.按钮修改下载类型, &QPushButton::clicked, &w, [p] { onSaveDriveTypesClicked(*p); });
  QObject::connect(w.选择框启用下载类型分盘存储, &QCheckBox::clicked, &w, [p] { onSplitStorageByTypeCheckClicked(*p); });
  QObject::connect(w.选择框启用开机自动运行, &QCheckBox::clicked, &w, [p] { onAutoStartCheckClicked(*p); });
}
