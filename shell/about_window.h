#pragma once
// The small window "关于": the program's picture, its title and its version.
#include <QDialog>

class QLabel;

class AboutWindow : public QDialog {
  Q_OBJECT
 public:
  explicit AboutWindow(QWidget* parent = nullptr);
  void onAboutWindowCreated();

  QLabel* 图片框1 = nullptr;
  QLabel* 标签标题 = nullptr;
  QLabel* 标签版本 = nullptr;
};

// Opens the about window, not modally; a second call brings the open one forward.
AboutWindow* showAboutWindow(QWidget* parent);
