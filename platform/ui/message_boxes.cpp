/*
 * Routes message boxes and modal dialogs through a replaceable MessageBoxes. messageBoxes()
 * returns the one set by setMessageBoxes or ScopedMessageBoxes, or else a QtMessageBoxes that
 * shows real Qt boxes. ScriptedMessageBoxes answers from queues a test fills in advance, records
 * every box as a BoxCall, and counts requests it had no answer for. The current pointer is atomic,
 * and the scripted state sits behind one mutex.
 */
#include "platform/ui/message_boxes.h"

#include <QDialog>
#include <QMessageBox>

#include "platform/ui/box_titles.h"

#include <atomic>

namespace platform {
namespace {

// nullptr selects the Qt boxes.
std::atomic<MessageBoxes*> g_boxes{nullptr};

QtMessageBoxes& qtBoxes() {
  // A function-local static, built on first use.
  static QtMessageBoxes boxes;
  return boxes;
}

// Texts come from the site, the library and files too: shown as they are, never as markup.
int show(QMessageBox::Icon icon, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton first,
         const QString& title, const QString& text, QWidget* parent) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  // The given button is the default, so Enter chooses Yes or Ok.
  box.setDefaultButton(first);
  // Widened so the whole title fits before exec shows the box.
  keepTitleWhole(box);
  return box.exec();
}

int ask(QMessageBox::StandardButtons buttons, QMessageBox::StandardButton first, const QString& title,
        const QString& text, QWidget* parent) {
  return show(QMessageBox::Question, buttons, first, title, text, parent);
}

}  // namespace

MessageBoxes& messageBoxes() {
  MessageBoxes* b = g_boxes.load();
  return b ? *b : qtBoxes();
}

void setMessageBoxes(MessageBoxes* boxes) { g_boxes.store(boxes); }

// Saves the previous pointer, which may be nullptr, and puts it back on destruction; nested scopes
// restore correctly when they end in reverse order.
ScopedMessageBoxes::ScopedMessageBoxes(MessageBoxes& boxes) : previous_(g_boxes.exchange(&boxes)) {}
ScopedMessageBoxes::~ScopedMessageBoxes() { g_boxes.store(previous_); }

void QtMessageBoxes::information(const QString& title, const QString& text, QWidget* parent) {
  show(QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, title, text, parent);
}

void QtMessageBoxes::warning(const QString& title, const QString& text, QWidget* parent) {
  show(QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, title, text, parent);
}

bool QtMessageBoxes::askYesNo(const QString& title, const QString& text, QWidget* parent) {
  // Any other result, closing the box included, counts as No.
  return ask(QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, title, text, parent) == QMessageBox::Yes;
}

bool QtMessageBoxes::askOkCancel(const QString& title, const QString& text, QWidget* parent) {
  return ask(QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, title, text, parent) == QMessageBox::Ok;
}

int QtMessageBoxes::runModal(QDialog& dialog) { return dialog.exec(); }

// Answers are queued in call order and shared by askYesNo and askOkCancel; returning *this lets
// calls chain.
ScriptedMessageBoxes& ScriptedMessageBoxes::answer(bool yesOrOk) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(yesOrOk);
  return *this;
}

ScriptedMessageBoxes& ScriptedMessageBoxes::answerModal(int result) {
  // Wraps the fixed result as a handler that ignores the dialog.
  return answerModal([result](QDialog&) { return result; });
}

ScriptedMessageBoxes& ScriptedMessageBoxes::answerModal(ModalHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  modals_.push_back(std::move(handler));
  return *this;
}

void ScriptedMessageBoxes::information(const QString& title, const QString& text, QWidget*) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({BoxKind::Information, title.toStdString(), text.toStdString()});
}

void ScriptedMessageBoxes::warning(const QString& title, const QString& text, QWidget*) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({BoxKind::Warning, title.toStdString(), text.toStdString()});
}

// Called with mutex_ held. An empty queue answers false, meaning No or Cancel, and counts the
// question as unscripted.
bool ScriptedMessageBoxes::nextAnswer() {
  if (answers_.empty()) {
    ++unscripted_;
    return false;
  }
  bool a = answers_.front();
  answers_.pop_front();
  return a;
}

bool ScriptedMessageBoxes::askYesNo(const QString& title, const QString& text, QWidget*) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool a = nextAnswer();
  // The answer is stored with the call.
  calls_.push_back({BoxKind::YesNo, title.toStdString(), text.toStdString(), a});
  return a;
}

bool ScriptedMessageBoxes::askOkCancel(const QString& title, const QString& text, QWidget*) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool a = nextAnswer();
  calls_.push_back({BoxKind::OkCancel, title.toStdString(), text.toStdString(), a});
  return a;
}

// Takes the next handler and records the call under the lock, using the dialog's title and
// objectName as its text; the result is filled in afterwards.
int ScriptedMessageBoxes::runModal(QDialog& dialog) {
  ModalHandler handler;
  std::size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (modals_.empty()) {
      ++unscripted_;
    } else {
      handler = std::move(modals_.front());
      modals_.pop_front();
    }
    // An index is kept rather than a reference because the handler may record more calls and so
    // move calls_'s storage.
    index = calls_.size();
    calls_.push_back({BoxKind::Modal, dialog.windowTitle().toStdString(), dialog.objectName().toStdString()});
  }
  // The handler runs without the lock: it may raise boxes of its own.
  int result = handler ? handler(dialog) : QDialog::Rejected;
  // The result is also set on the dialog, so code that reads dialog.result() sees it as it would
  // after exec.
  dialog.setResult(result);
  std::lock_guard<std::mutex> lock(mutex_);
  calls_[index].result = result;
  return result;
}

std::vector<BoxCall> ScriptedMessageBoxes::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::size_t ScriptedMessageBoxes::count(BoxKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  // Each match adds one.
  for (const BoxCall& c : calls_) n += c.kind == kind;
  return n;
}

// Compares the text only, not the title; for a modal call that text is the dialog's objectName.
bool ScriptedMessageBoxes::saw(std::string_view text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const BoxCall& c : calls_)
    if (c.text == text) return true;
  return false;
}

std::size_t ScriptedMessageBoxes::unscripted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unscripted_;
}

std::size_t ScriptedMessageBoxes::answersLeft() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts both queues; a nonzero value after a test means some scripted answer was never used.
  return answers_.size() + modals_.size();
}

// Resets the records, both queues and the unscripted count together.
void ScriptedMessageBoxes::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  answers_.clear();
  modals_.clear();
  unscripted_ = 0;
}

}  // namespace platform
