#pragma once
// The window "更换皮肤": pick a skin file of 皮肤/ or no skin; the choice applies at once.
#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

class SkinWindow : public QDialog {
  Q_OBJECT
 public:
  explicit SkinWindow(QWidget* parent = nullptr);
  void onSkinWindowCreated();
  void onChangeSkinClicked();

  QLabel* 标签1 = nullptr;
  QComboBox* 组合框皮肤 = nullptr;
  QPushButton* 按钮换肤 = nullptr;
  QLabel* 标签正在使用的皮肤 = nullptr;
};

// Opens the skin window modally over parent; returns when it is closed.
void showSkinWindow(QWidget* parent);
