#pragma once
// A combo or spin box under the pointer of a scrolling page must not change with the wheel:
// the page scrolls instead.
class QWidget;

namespace platform {

// Every combo and spin box in `root` takes the wheel only while it has the focus (a click
// or Tab gives it, the wheel does not); otherwise the wheel goes on to what holds it.
// Call once the boxes are made.
void wheelOnlyWhenFocused(QWidget* root);

}  // namespace platform
