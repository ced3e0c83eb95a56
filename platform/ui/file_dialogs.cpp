#include "platform/ui/file_dialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>

namespace platform {
namespace {

constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

}  // namespace

QVariant ChineseFileColumns::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  if (!files || role != Qt::DisplayRole || (index.column() != kTypeColumn && index.column() != kDateColumn))
    return QIdentityProxyModel::data(index, role);
  const QModelIndex source = mapToSource(index);
  const QFileInfo info = files->fileInfo(source);
  if (index.column() == kDateColumn)
    return QLocale(QLocale::Chinese, QLocale::China).toString(info.lastModified(), QLocale::ShortFormat);
  if (files->isDir(source)) return QStringLiteral("文件夹");
  const QString suffix = info.suffix();
  return suffix.isEmpty() ? QStringLiteral("文件") : suffix + QStringLiteral(" 文件");
}

void showFilesInChinese(QFileDialog& dialog) {
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setProxyModel(new ChineseFileColumns(&dialog));
}

}  // namespace platform
