#pragma once
// Qt's own file dialog as a Chinese reader meets it. Qt's Chinese translation has no text
// for the type column (a folder shows "Folder"), and the sizes and dates follow the system
// locale (English under LANG=C): the columns are shown through a proxy instead.
#include <QIdentityProxyModel>

class QFileDialog;

namespace platform {

// The size column in Chinese units (674 字节, 1.5 KB, 5.0 MB); the type column: 文件夹,
// "<extension> 文件" or 文件; the date column: the local time in Chinese short form
// (2024/5/6 13:05). Everything else as the file model gives it.
class ChineseFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override;
};

// A file size in Chinese units: bytes below 1 KB, else KB, MB or GB with one decimal.
QString chineseSizeText(qint64 bytes);

// Qt's dialog (not the desktop's), its columns through ChineseFileColumns and wide enough
// for their texts.
void showFilesInChinese(QFileDialog& dialog);

}  // namespace platform
