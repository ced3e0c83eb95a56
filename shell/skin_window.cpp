/*
 * Builds the fixed-size skin dialog by hand and fills its list from skinChoices and its label from
 * skinInUseText. On 换肤 it hands the list's current text to changeSkin and then rereads the label
 * from the stored setting, so the label shows what was stored even when attaching failed.
 * showSkinWindow runs the dialog modally through the message box layer, which lets tests answer
 * it.
 */
#include "shell/skin_window.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/wheel_guard.h"
#include "shell/skin.h"

using platform::q;

SkinWindow::SkinWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SkinWindow"));
  setWindowTitle(q("更换皮肤"));
  setFixedSize(300, 120);
  标签1 = new QLabel(q("请选择皮肤文件："), this);
  标签1->setObjectName(q("标签1"));
  标签1->setGeometry(16, 18, 268, 22);
  组合框皮肤 = new QComboBox(this);
  组合框皮肤->setObjectName(q("组合框皮肤"));
  组合框皮肤->setEditable(false);
  组合框皮肤->setGeometry(16, 44, 190, 24);
  按钮换肤 = new QPushButton(q("换肤"), this);
  按钮换肤->setObjectName(q("按钮换肤"));
  // Without auto-default, pressing Enter in the dialog does not press 换肤.
  按钮换肤->setAutoDefault(false);
  按钮换肤->setGeometry(216, 43, 68, 26);
  标签正在使用的皮肤 = new QLabel(this);
  标签正在使用的皮肤->setObjectName(q("标签正在使用的皮肤"));
  // Plain text, so a skin name containing markup is shown exactly as written.
  标签正在使用的皮肤->setTextFormat(Qt::PlainText);
  标签正在使用的皮肤->setGeometry(16, 80, 268, 22);
  connect(按钮换肤, &QPushButton::clicked, this, &SkinWindow::onChangeSkinClicked);
  platform::wheelOnlyWhenFocused(this);
  onSkinWindowCreated();
}

void SkinWindow::onSkinWindowCreated() {
  // Clearing first makes the fill repeatable when this runs again on the same window.
  组合框皮肤->clear();
  for (const std::string& choice : skinChoices()) 组合框皮肤->addItem(q(choice));
  // An empty list sets no index, leaving currentText empty, which changeSkin stores as no skin.
  if (组合框皮肤->count() > 0) 组合框皮肤->setCurrentIndex(0);
  标签正在使用的皮肤->setText(q(skinInUseText()));
}

void SkinWindow::onChangeSkinClicked() {
  // The label is reread from the setting rather than taken from the choice, so it follows whatever
  // changeSkin stored.
  changeSkin(组合框皮肤->currentText().toStdString());
  标签正在使用的皮肤->setText(q(skinInUseText()));
}

void showSkinWindow(QWidget* parent) {
  SkinWindow window(parent);
  platform::messageBoxes().runModal(window);
}
