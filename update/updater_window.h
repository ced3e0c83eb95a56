#pragma once
// The updater's one window: "确定" runs the update step, closing it changes nothing.
#include <sys/types.h>

#include <QWidget>
#include <filesystem>

class QPushButton;

class UpdaterWindow : public QWidget {
  Q_OBJECT
 public:
  explicit UpdaterWindow(std::filesystem::path run, QWidget* parent = nullptr);

  QPushButton* 按钮1 = nullptr;

  // The program the click started (the new one, or the old one again after a refusal),
  // -1 when none.
  pid_t startedPid() const { return startedPid_; }

 public slots:
  void onUpdaterWindowCreated();
  void onUpdaterConfirmClicked();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::filesystem::path run_;
  pid_t startedPid_ = -1;
};

// The program's entry: current directory RUN, the window, its event loop; always 0.
int runUpdater(int argc, char** argv);
