/*
 * Builds the field validators: a regular expression for digits and a custom check for distinct
 * drive letters.
 */
#include "platform/ui/validators.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QValidator>

namespace platform {

namespace {

class DriveLettersValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString& input, int&) const override {
    // Capitalised in place, so the field shows capitals. Blanks, ASCII or U+3000, are skipped; any
    // other non-letter, or a letter already seen, makes the input Invalid, e.g. "DDE" fails at the
    // second D.
    input = input.toUpper();
    bool seen[26] = {};
    for (const QChar c : input) {
      if (c == u' ' || c == QChar(0x3000)) continue;
      if (c < u'A' || c > u'Z' || seen[c.unicode() - u'A']) return Invalid;
      seen[c.unicode() - u'A'] = true;
    }
    return Acceptable;
  }
};

}  // namespace

QValidator* newDigitsValidator(QObject* parent) {
  return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), parent);
}

QValidator* newDriveLettersValidator(QObject* parent) { return new DriveLettersValidator(parent); }

}  // namespace platform
