#include "platform/ui/file_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>

#include "platform/testing/qt_app.h"

namespace {

using platform::testing::app;

TEST(ChineseFileColumns, TypesAndDatesReadAsChinese) {
  app();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("海报")));
  const QDateTime when(QDate(2024, 5, 6), QTime(13, 5));
  for (const char* name : {"a.jpg", "说明"}) {
    QFile f(dir.filePath(QString::fromUtf8(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
  }
  QFileSystemModel files;
  const QModelIndex root = files.setRootPath(dir.path());
  QElapsedTimer waited;
  waited.start();
  while (files.rowCount(root) < 3 && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(files.rowCount(root), 3);
  platform::ChineseFileColumns shown;
  shown.setSourceModel(&files);

  const struct {
    const char* name;
    const char* type;
  } cases[] = {{"海报", "文件夹"}, {"a.jpg", "jpg 文件"}, {"说明", "文件"}};
  for (const auto& c : cases) {
    const QModelIndex name = shown.mapFromSource(files.index(dir.filePath(QString::fromUtf8(c.name))));
    ASSERT_TRUE(name.isValid()) << c.name;
    EXPECT_EQ(shown.index(name.row(), 2, name.parent()).data().toString(), QString::fromUtf8(c.type)) << c.name;
    EXPECT_EQ(shown.index(name.row(), 0, name.parent()).data().toString(), QString::fromUtf8(c.name));
  }
  const QModelIndex file = shown.mapFromSource(files.index(dir.filePath(QStringLiteral("a.jpg"))));
  EXPECT_EQ(shown.index(file.row(), 3, file.parent()).data().toString(), QStringLiteral("2024/5/6 13:05"));
}

TEST(ChineseFileColumns, TheDialogShowsItsFilesThroughThem) {
  app();
  QFileDialog dialog;
  platform::showFilesInChinese(dialog);
  EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_NE(dynamic_cast<platform::ChineseFileColumns*>(dialog.proxyModel()), nullptr);
}

}  // namespace
