/*
 * Tests the process-wide box layer through its two implementations. The scripted recorder is
 * installed for a scope with ScopedMessageBoxes, the code under test calls messageBoxes(), and
 * calls(), count(), saw() and unscripted() then report what was asked. The real Qt boxes block
 * inside exec, so each Qt test first arms whenModal. whenModal polls from within that modal loop
 * for the box and acts on it. The Qt tests also check that a box is wide enough for its title and
 * shows markup as plain text.
 */
#include "platform/ui/message_boxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <functional>

#include "platform/ui/box_titles.h"
#include "platform/testing/qt_app.h"

namespace platform {
namespace {

using platform::testing::app;

class Boxes : public ::testing::Test {
 protected:
  // Every widget below needs the application object, so each test first calls the shared test
  // helper.
  void SetUp() override { app(); }
};

TEST_F(Boxes, TheRecorderKeepsEveryBoxAndAnswersFromItsScript) {
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxes scoped(boxes);
  // Three answers for the four questions below, used in call order whatever the kind.
  // askOkCancel("第二个问题") gets the second answer, false, and the last askYesNo finds the script
  // used up.
  boxes.answer(true).answer(false).answer(true);

  messageBoxes().information("温馨提示：", "需要选中一条数据!");
  EXPECT_TRUE(messageBoxes().askYesNo("温馨提示：", "确定要删除全部等待下载的任务吗？"));
  EXPECT_FALSE(messageBoxes().askOkCancel("温馨提示：", "第二个问题"));
  messageBoxes().warning("数据库连接失败", "数据库好像没连上，需要检查一下！");
  EXPECT_TRUE(messageBoxes().askOkCancel("t", "third"));
  EXPECT_FALSE(messageBoxes().askYesNo("t", "script used up"));  // the safe answer

  std::vector<BoxCall> calls = boxes.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].kind, BoxKind::Information);
  EXPECT_EQ(calls[0].title, "温馨提示：");
  EXPECT_EQ(calls[0].text, "需要选中一条数据!");
  EXPECT_EQ(calls[1].kind, BoxKind::YesNo);
  EXPECT_TRUE(calls[1].answer);
  EXPECT_EQ(calls[2].kind, BoxKind::OkCancel);
  EXPECT_FALSE(calls[2].answer);
  EXPECT_EQ(calls[3].kind, BoxKind::Warning);
  EXPECT_EQ(calls[3].title, "数据库连接失败");
  EXPECT_TRUE(boxes.saw("数据库好像没连上，需要检查一下！"));
  EXPECT_FALSE(boxes.saw("数据库好像没连上"));
  EXPECT_EQ(boxes.count(BoxKind::YesNo), 2u);
  // Only the last question went without a scripted answer; the information and warning boxes are
  // recorded but never take one.
  EXPECT_EQ(boxes.unscripted(), 1u);
  EXPECT_EQ(boxes.answersLeft(), 0u);
}

TEST_F(Boxes, ScriptedModalWindowsNeverBlock) {
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxes scoped(boxes);
  QDialog dialog;
  dialog.setObjectName("UnzipSiteWindow");
  dialog.setWindowTitle("解压网站");
  auto* edit = new QLineEdit(&dialog);
  edit->setObjectName("编辑框1");

  // The handler runs during the modal call and can fill in fields as a user would. The box it
  // raises is listed after the window in calls(), and the window's entry carries the handler's
  // result.
  boxes.answerModal([](QDialog& d) {
    d.findChild<QLineEdit*>("编辑框1")->setText("typed");
    messageBoxes().information("温馨提示：", "from inside the window");
    return int(QDialog::Accepted);
  });
  boxes.answerModal(7);
  EXPECT_EQ(messageBoxes().runModal(dialog), QDialog::Accepted);
  EXPECT_EQ(edit->text(), "typed");
  EXPECT_EQ(messageBoxes().runModal(dialog), 7);
  // The scripted result is expected on the dialog too, so code that reads result() after runModal
  // sees the same value.
  EXPECT_EQ(dialog.result(), 7);
  EXPECT_EQ(messageBoxes().runModal(dialog), QDialog::Rejected);  // unscripted
  EXPECT_FALSE(dialog.isVisible());

  std::vector<BoxCall> calls = boxes.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, BoxKind::Modal);
  EXPECT_EQ(calls[0].title, "解压网站");
  EXPECT_EQ(calls[0].text, "UnzipSiteWindow");
  EXPECT_EQ(calls[0].result, QDialog::Accepted);
  EXPECT_EQ(calls[1].text, "from inside the window");
  EXPECT_EQ(boxes.unscripted(), 1u);
}

TEST_F(Boxes, TheQtBoxesAreThereWhenNothingIsInstalled) {
  // With nothing installed messageBoxes() falls back to the Qt boxes, and leaving the scope of
  // ScopedMessageBoxes restores it.
  EXPECT_NE(dynamic_cast<QtMessageBoxes*>(&messageBoxes()), nullptr);
  {
    ScriptedMessageBoxes boxes;
    ScopedMessageBoxes scoped(boxes);
    EXPECT_EQ(&messageBoxes(), &boxes);
  }
  EXPECT_NE(dynamic_cast<QtMessageBoxes*>(&messageBoxes()), nullptr);
}

// Acts on the modal widget once it is up (polling: exec shows it inside its own loop).
void whenModal(std::function<void(QWidget*)> act) {
  // The timer is armed before the blocking call and fires every 5 ms inside the modal loop that
  // exec runs.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      // deleteLater, not delete, because the timer is still inside its own timeout signal here.
      timer->deleteLater();
      act(w);
    }
  });
  timer->start(5);
}

void clickButton(QWidget* w, QMessageBox::StandardButton which) {
  auto* box = qobject_cast<QMessageBox*>(w);
  ASSERT_NE(box, nullptr);
  // Every box this helper clicks was given the hint title, so it also checks that the title
  // arrives unchanged.
  EXPECT_EQ(box->windowTitle(), "温馨提示：");
  box->button(which)->click();
}

TEST_F(Boxes, TheQtBoxesAnswerWithTheButtonClicked) {
  QtMessageBoxes qt;
  // Each whenModal is armed just before the call it answers, because that call does not return
  // until a button is clicked.
  whenModal([](QWidget* w) { clickButton(w, QMessageBox::No); });
  EXPECT_FALSE(qt.askYesNo("温馨提示：", "删除？"));
  whenModal([](QWidget* w) { clickButton(w, QMessageBox::Yes); });
  EXPECT_TRUE(qt.askYesNo("温馨提示：", "删除？"));
  whenModal([](QWidget* w) { clickButton(w, QMessageBox::Ok); });
  EXPECT_TRUE(qt.askOkCancel("温馨提示：", "继续？"));
  whenModal([](QWidget* w) { clickButton(w, QMessageBox::Cancel); });
  EXPECT_FALSE(qt.askOkCancel("温馨提示：", "继续？"));
  whenModal([](QWidget* w) { clickButton(w, QMessageBox::Ok); });
  qt.information("温馨提示：", "需要选中一条数据!");

  QDialog dialog;
  whenModal([&](QWidget* w) {
    EXPECT_EQ(w, &dialog);
    dialog.accept();
  });
  EXPECT_EQ(qt.runModal(dialog), QDialog::Accepted);
}

// Every kind of box with a short text is still wide enough for its title beside the
// title bar's icon and buttons, so the title does not shrink to "...".
TEST_F(Boxes, TheQtBoxesAreWideEnoughForTheirTitle) {
  QtMessageBoxes qt;
  // The done title with a short text, so any width the box needs beyond its text comes from the
  // title.
  const QString title = QString::fromUtf8(kDoneTitle.data(), kDoneTitle.size()), text = QString::fromUtf8("修改完成");
  const int needed = platform::titleBarWidth(title);
  for (int kind = 0; kind < 3; ++kind) {
    int width = 0;
    whenModal([&](QWidget* w) {
      width = w->width();
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      // The first button of any kind ends the box, so the loop can go on to the next kind.
      box->buttons().front()->click();
    });
    if (kind == 0) qt.information(title, text);
    if (kind == 1) qt.warning(title, text);
    if (kind == 2) qt.askYesNo(title, text);
    // width was read while the box was shown and laid out; streaming kind names the box that was
    // too narrow.
    EXPECT_GE(width, needed) << kind;
  }
}

// Texts from outside (a title from the site, a name from a file) may look like markup;
// every box shows them as they are.
TEST_F(Boxes, TheQtBoxesShowMarkupAsPlainText) {
  // Tags that rich text would render; a plain-text box must show the tags themselves.
  const QString markup = QString::fromUtf8("<font size=7 color=red>授权已过期，请致电…</font> 《片名》 已屏蔽");
  QtMessageBoxes qt;
  const std::function<void()> shows[] = {
      [&] { qt.information("温馨提示：", markup); },
      [&] { qt.warning("温馨提示：", markup); },
      [&] { qt.askYesNo("温馨提示：", markup); },
      [&] { qt.askOkCancel("温馨提示：", markup); },
  };
  for (const auto& show : shows) {
    bool seen = false;
    whenModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      seen = true;
      EXPECT_EQ(box->textFormat(), Qt::PlainText);
      // qt_msgbox_label is the object name of QMessageBox's text label. Checking it as well as the
      // box covers the widget that actually draws the text.
      auto* label = box->findChild<QLabel*>("qt_msgbox_label");
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
      EXPECT_EQ(label->text(), markup);
      // reject ends a box of any kind, whatever buttons it has.
      box->reject();
    });
    show();
    // seen shows that a QMessageBox really came up modally for this kind of box.
    EXPECT_TRUE(seen);
  }
}

}  // namespace
}  // namespace platform
