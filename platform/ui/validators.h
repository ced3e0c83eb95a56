#pragma once
// Validators of the windows' typed fields. A field's stored form stays its text; the
// validator only keeps what cannot be a value of that field from being typed.
class QObject;
class QValidator;

namespace platform {

// Digits 0-9 only (an empty box while typing).
QValidator* newDigitsValidator(QObject* parent);
// Drive letters A-Z, each once, blanks between them allowed; typed small letters become
// capitals.
QValidator* newDriveLettersValidator(QObject* parent);

}  // namespace platform
