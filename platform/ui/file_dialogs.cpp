/*
 * Gives Qt's own file dialog Chinese size, type and date columns. chineseSizeText formats byte
 * counts. ChineseFileColumns, a proxy over the dialog's QFileSystemModel, rewrites the display
 * text of columns 1 to 3 and passes everything else through. showFilesInChinese switches to Qt's
 * dialog so the proxy takes effect, installs it, and sizes the columns for their widest texts.
 */
#include "platform/ui/file_dialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeView>
#include <QLocale>

namespace platform {
namespace {

// These are QFileSystemModel's column numbers; the name is column 0.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

// The widest texts of the size and date columns, and the room around a cell's text.
constexpr const char* kWidestSize = "1023.9 MB";
constexpr const char* kWidestDate = "2026/12/31 23:59";
constexpr int kCellPadding = 24;

}  // namespace

QString chineseSizeText(qint64 bytes) {
  // Below 1024 the count is shown in whole bytes, for example 674 gives "674 字节".
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" 字节");
  const char* units[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // Divides by 1024 until the value is below 1024 or GB is reached, so larger sizes stay in GB.
  // For example, 1536 bytes give 1.5 KB.
  while (value >= 1024 && unit < 2) {
    value /= 1024;
    ++unit;
  }
  return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QVariant ChineseFileColumns::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  // Other models, other roles and the name column pass through unchanged.
  if (!files || role != Qt::DisplayRole || index.column() < kSizeColumn || index.column() > kDateColumn)
    return QIdentityProxyModel::data(index, role);
  const QModelIndex source = mapToSource(index);
  const QFileInfo info = files->fileInfo(source);
  if (index.column() == kSizeColumn)
    return files->isDir(source) ? QIdentityProxyModel::data(index, role) : QVariant(chineseSizeText(info.size()));
  if (index.column() == kDateColumn)
    return QLocale(QLocale::Chinese, QLocale::China).toString(info.lastModified(), QLocale::ShortFormat);
  if (files->isDir(source)) return QStringLiteral("文件夹");
  const QString suffix = info.suffix();
  return suffix.isEmpty() ? QStringLiteral("文件") : suffix + QStringLiteral(" 文件");
}

void showFilesInChinese(QFileDialog& dialog) {
  // Comes first because the proxy model and the tree view exist only in Qt's own dialog, not the
  // desktop's.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // The dialog is the proxy's parent and owns it.
  dialog.setProxyModel(new ChineseFileColumns(&dialog));
  // Without a tree view the columns keep their default widths.
  if (auto* view = dialog.findChild<QTreeView*>()) {
    const QFontMetrics fm(view->font());
    QHeaderView* header = view->header();
    header->resizeSection(kSizeColumn, fm.horizontalAdvance(QString::fromLatin1(kWidestSize)) + kCellPadding);
    header->resizeSection(kDateColumn, fm.horizontalAdvance(QString::fromLatin1(kWidestDate)) + kCellPadding);
    // The name takes what the others leave, so the date is never pushed out of sight.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
  }
}

}  // namespace platform
