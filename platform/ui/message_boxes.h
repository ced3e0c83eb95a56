#pragma once
// Message boxes, questions and modal windows go through one process-wide layer, so that
// tests can put a recorder in its place that answers from a script and never blocks.
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class QDialog;
class QWidget;

namespace platform {

// The titles of the boxes that have none of their own: a finished action says 恭喜, every
// other box (a hint, a refusal or failure, a question) 温馨提示：. A box with a title of
// its own keeps it. The real boxes are never narrower than their title needs.
inline constexpr std::string_view kDoneTitle = "恭喜";
inline constexpr std::string_view kHintTitle = "温馨提示：";

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void information(const QString& title, const QString& text, QWidget* parent = nullptr) = 0;
  virtual void warning(const QString& title, const QString& text, QWidget* parent = nullptr) = 0;
  virtual bool askYesNo(const QString& title, const QString& text, QWidget* parent = nullptr) = 0;     // true: yes
  virtual bool askOkCancel(const QString& title, const QString& text, QWidget* parent = nullptr) = 0;  // true: OK
  // Runs the dialog modally; the result is a QDialog::DialogCode (or what done() was given).
  virtual int runModal(QDialog& dialog) = 0;
};

// The process-wide layer; nullptr restores the Qt boxes.
MessageBoxes& messageBoxes();
void setMessageBoxes(MessageBoxes* boxes);

class ScopedMessageBoxes {
 public:
  explicit ScopedMessageBoxes(MessageBoxes& boxes);
  ~ScopedMessageBoxes();
  ScopedMessageBoxes(const ScopedMessageBoxes&) = delete;
  ScopedMessageBoxes& operator=(const ScopedMessageBoxes&) = delete;

 private:
  MessageBoxes* previous_;
};

// The real boxes: QMessageBox and QDialog::exec.
class QtMessageBoxes : public MessageBoxes {
 public:
  void information(const QString& title, const QString& text, QWidget* parent = nullptr) override;
  void warning(const QString& title, const QString& text, QWidget* parent = nullptr) override;
  bool askYesNo(const QString& title, const QString& text, QWidget* parent = nullptr) override;
  bool askOkCancel(const QString& title, const QString& text, QWidget* parent = nullptr) override;
  int runModal(QDialog& dialog) override;
};

enum class BoxKind { Information, Warning, YesNo, OkCancel, Modal };

// One box as it was asked for; texts in UTF-8. For a modal window, title is the window
// title and text the dialog's objectName.
struct BoxCall {
  BoxKind kind;
  std::string title;
  std::string text;
  bool answer = false;  // questions: the answer given
  int result = 0;       // modal windows: the result given
};

// Records every box and answers questions and modal windows from a script, in order.
// With the script used up a question is answered no (cancel) and a modal window is
// rejected without being shown; both count as unscripted.
class ScriptedMessageBoxes : public MessageBoxes {
 public:
  using ModalHandler = std::function<int(QDialog&)>;

  ScriptedMessageBoxes& answer(bool yesOrOk);
  ScriptedMessageBoxes& answerModal(int result);
  ScriptedMessageBoxes& answerModal(ModalHandler handler);  // gets the dialog, returns its result

  void information(const QString& title, const QString& text, QWidget* parent = nullptr) override;
  void warning(const QString& title, const QString& text, QWidget* parent = nullptr) override;
  bool askYesNo(const QString& title, const QString& text, QWidget* parent = nullptr) override;
  bool askOkCancel(const QString& title, const QString& text, QWidget* parent = nullptr) override;
  int runModal(QDialog& dialog) override;

  std::vector<BoxCall> calls() const;
  std::size_t count(BoxKind kind) const;
  bool saw(std::string_view text) const;  // a box or window whose text is exactly this
  std::size_t unscripted() const;
  std::size_t answersLeft() const;
  void clear();

 private:
  bool nextAnswer();
  mutable std::mutex mutex_;
  std::vector<BoxCall> calls_;
  std::deque<bool> answers_;
  std::deque<ModalHandler> modals_;
  std::size_t unscripted_ = 0;
};

}  // namespace platform
