/*
 * Tests the Chinese file columns. A real directory holds a folder, a file with an extension and
 * one without, each with a fixed modification time, and is read through ChineseFileColumns over a
 * QFileSystemModel. chineseSizeText is checked across its unit steps. A dialog passed to
 * showFilesInChinese must use Qt's widgets and the proxy, with columns wide enough for their
 * widest texts.
 */
#include "platform/ui/file_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeView>

#include <string_view>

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
    // Only a.jpg gets 674 bytes so that its size can be checked; 说明 stays empty and has no
    // extension.
    if (std::string_view(name) == "a.jpg") f.write(QByteArray(674, 'x'));
    f.flush();
    // Flushed first so that no buffered write changes the time after it is set.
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
    // Rows are found by path in the source model and mapped to the proxy, because their order
    // depends on the model's sorting.
    const QModelIndex name = shown.mapFromSource(files.index(dir.filePath(QString::fromUtf8(c.name))));
    ASSERT_TRUE(name.isValid()) << c.name;
    // Column 2 must read as the Chinese type, while column 0 must pass the name through unchanged.
    EXPECT_EQ(shown.index(name.row(), 2, name.parent()).data().toString(), QString::fromUtf8(c.type)) << c.name;
    EXPECT_EQ(shown.index(name.row(), 0, name.parent()).data().toString(), QString::fromUtf8(c.name));
  }
  const QModelIndex file = shown.mapFromSource(files.index(dir.filePath(QStringLiteral("a.jpg"))));
  // The date column follows the Chinese short form of the time set above, and the size column
  // shows bytes below 1 KB.
  EXPECT_EQ(shown.index(file.row(), 3, file.parent()).data().toString(), QStringLiteral("2024/5/6 13:05"));
  EXPECT_EQ(shown.index(file.row(), 1, file.parent()).data().toString(), QStringLiteral("674 字节"));
}

TEST(ChineseFileColumns, SizesInChineseUnits) {
  // The cases cross each unit boundary. 1023 stays in bytes, and 3 GB plus 200 MB is about 3.195
  // GB, which rounds to 3.2.
  const std::pair<qint64, const char*> cases[] = {{0, "0 字节"},
                                                  {674, "674 字节"},
                                                  {1023, "1023 字节"},
                                                  {1536, "1.5 KB"},
                                                  {5 * 1024 * 1024, "5.0 MB"},
                                                  {qint64(3) * 1024 * 1024 * 1024 + 200 * 1024 * 1024, "3.2 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(platform::chineseSizeText(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(ChineseFileColumns, TheDialogShowsItsFilesThroughThem) {
  app();
  QFileDialog dialog;
  platform::showFilesInChinese(dialog);
  // showFilesInChinese must have switched off the native dialog and installed its proxy.
  EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_NE(dynamic_cast<platform::ChineseFileColumns*>(dialog.proxyModel()), nullptr);
  // The detail view's size and date columns hold their longest texts whole.
  dialog.setViewMode(QFileDialog::Detail);
  dialog.show();
  QCoreApplication::processEvents();
  // Section widths are read only after the dialog has been shown and its events processed.
  auto* view = dialog.findChild<QTreeView*>();
  ASSERT_NE(view, nullptr);
  const QFontMetrics fm(view->font());
  EXPECT_GT(view->header()->sectionSize(1), fm.horizontalAdvance(QStringLiteral("1023.9 MB")));
  EXPECT_GT(view->header()->sectionSize(3), fm.horizontalAdvance(QStringLiteral("2026/12/31 23:59")));
  // and the view shows them all without scrolling sideways.
  EXPECT_LE(view->header()->sectionViewportPosition(3) + view->header()->sectionSize(3), view->viewport()->width());
}

}  // namespace
