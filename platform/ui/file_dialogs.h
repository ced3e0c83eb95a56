#pragma once
// Qt's own file dialog as a Chinese reader meets it. Qt's Chinese translation has no text
// for the type column (a folder shows "Folder"), and the dates follow the system locale
// (English under LANG=C): the columns are shown through a proxy instead.
#include <QIdentityProxyModel>

class QFileDialog;

namespace platform {

// The type column: 文件夹, "<extension> 文件" or 文件; the date column: the local time in
// Chinese short form (2024/5/6 13:05). Everything else as the file model gives it.
class ChineseFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override;
};

// Qt's dialog (not the desktop's), its columns through ChineseFileColumns.
void showFilesInChinese(QFileDialog& dialog);

}  // namespace platform
