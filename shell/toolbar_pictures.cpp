/*
 * Supplies toolbar icons drawn at the size they are asked for, not stored as images.
 * toolbarPicture wraps a QIconEngine subclass that holds one ToolbarPicture value. When Qt asks
 * for a pixmap, scaledPixmap makes a transparent pixmap of the requested device size and calls
 * paint. paint draws the chosen shape with paths scaled to that rectangle, and a disabled icon
 * reuses the same shapes in flat grey.
 */
#include "shell/toolbar_pictures.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace {

class ToolbarPictureEngine : public QIconEngine {
 public:
  explicit ToolbarPictureEngine(ToolbarPicture picture) : picture_(picture) {}

  // clone only needs to copy the picture value, since that value is all the engine's state.
  QIconEngine* clone() const override { return new ToolbarPictureEngine(picture_); }

  void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const bool disabled = mode == QIcon::Disabled;
    // Disabled mode turns every fill passed through colour grey, but the About marks set Qt::white
    // directly and stay white.
    const auto colour = [disabled](QColor c) { return disabled ? QColor(160, 160, 160) : c; };
    // Insets the rect by 8% on each side. For example, a 24-pixel square becomes 24 - 2 * 1.92 =
    // 20.16 wide, so s is 20.16.
    const QRectF r = QRectF(rect).adjusted(rect.width() * 0.08, rect.height() * 0.08, -rect.width() * 0.08,
                                          -rect.height() * 0.08);
    // Every shape is laid out from the width alone, so the layout assumes a square rect.
    const double s = r.width();
    // save and restore keep the antialiasing, pen and brush changes out of the caller's painter.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    switch (picture_) {
      case ToolbarPicture::Start: {
        QPainterPath play;
        play.moveTo(r.left() + s * 0.2, r.top() + s * 0.1);
        play.lineTo(r.left() + s * 0.9, r.top() + s * 0.5);
        play.lineTo(r.left() + s * 0.2, r.top() + s * 0.9);
        play.closeSubpath();
        p->setBrush(colour(QColor(0x2e, 0x8b, 0x3a)));
        p->drawPath(play);
        break;
      }
      case ToolbarPicture::Stop:
        p->setBrush(colour(QColor(0xc0, 0x30, 0x30)));
        p->drawRoundedRect(r.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12), s * 0.08, s * 0.08);
        break;
      case ToolbarPicture::Settings: {  // a gear
        p->setBrush(colour(QColor(0x4a, 0x5a, 0x70)));
        const QPointF c = r.center();
        QPainterPath gear;
        // Makes eight teeth at 45-degree steps, each a circle of radius 0.1s centred on the body's
        // rim at 0.36s.
        for (int i = 0; i < 8; ++i) {
          const double a = i * std::numbers::pi / 4;
          gear.addEllipse(c + QPointF(std::cos(a), std::sin(a)) * s * 0.36, s * 0.1, s * 0.1);
        }
        gear.addEllipse(c, s * 0.36, s * 0.36);
        // WindingFill fills the overlapping circles as one area, and simplified merges them into a
        // single outline before the hole is cut.
        gear.setFillRule(Qt::WindingFill);
        QPainterPath hole;
        hole.addEllipse(c, s * 0.14, s * 0.14);
        p->drawPath(gear.simplified().subtracted(hole));
        break;
      }
      case ToolbarPicture::Import: {  // a drive with an arrow into it
        p->setBrush(colour(QColor(0x5a, 0x6a, 0x7a)));
        p->drawRoundedRect(QRectF(r.left(), r.top() + s * 0.6, s, s * 0.36), s * 0.06, s * 0.06);
        p->setBrush(colour(QColor(0x7c, 0xd0, 0x50)));
        p->drawEllipse(QPointF(r.left() + s * 0.82, r.top() + s * 0.78), s * 0.06, s * 0.06);
        p->setBrush(colour(QColor(0x1f, 0x5f, 0xaf)));
        QPainterPath arrow;
        // Draws a downward arrow with a shaft from x 0.4s to 0.6s down to 0.28s and a 0.52s-wide
        // head. Its tip at 0.54s stops above the drive's top at 0.6s.
        arrow.moveTo(r.left() + s * 0.4, r.top());
        arrow.lineTo(r.left() + s * 0.6, r.top());
        arrow.lineTo(r.left() + s * 0.6, r.top() + s * 0.28);
        arrow.lineTo(r.left() + s * 0.76, r.top() + s * 0.28);
        arrow.lineTo(r.left() + s * 0.5, r.top() + s * 0.54);
        arrow.lineTo(r.left() + s * 0.24, r.top() + s * 0.28);
        arrow.lineTo(r.left() + s * 0.4, r.top() + s * 0.28);
        arrow.closeSubpath();
        p->drawPath(arrow);
        break;
      }
      case ToolbarPicture::About: {  // "i" in a circle
        p->setBrush(colour(QColor(0x1f, 0x5f, 0xaf)));
        p->drawEllipse(r);
        p->setBrush(Qt::white);
        p->drawEllipse(QPointF(r.center().x(), r.top() + s * 0.27), s * 0.08, s * 0.08);
        p->drawRoundedRect(QRectF(r.center().x() - s * 0.07, r.top() + s * 0.42, s * 0.14, s * 0.38), s * 0.04, s * 0.04);
        break;
      }
      case ToolbarPicture::Skin: {  // a palette with four colours
        p->setBrush(colour(QColor(0xc8, 0x9a, 0x5c)));
        QPainterPath palette;
        palette.addEllipse(r);
        // The thumb hole is subtracted from the palette disc, so the background shows through
        // instead of being painted over.
        QPainterPath thumb;
        thumb.addEllipse(QPointF(r.left() + s * 0.68, r.top() + s * 0.68), s * 0.12, s * 0.12);
        p->drawPath(palette.subtracted(thumb));
        const QColor dots[] = {QColor(0xd0, 0x30, 0x30), QColor(0x30, 0x90, 0x30), QColor(0x30, 0x50, 0xc0),
                               QColor(0xf0, 0xc0, 0x20)};
        // Dot centres are given as fractions of s from the inset rect's top-left corner.
        const QPointF at[] = {{0.3, 0.3}, {0.55, 0.22}, {0.25, 0.58}, {0.75, 0.42}};
        for (int i = 0; i < 4; ++i) {
          p->setBrush(colour(dots[i]));
          p->drawEllipse(QPointF(r.left() + s * at[i].x(), r.top() + s * at[i].y()), s * 0.09, s * 0.09);
        }
        break;
      }
    }
    p->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    // Delegates with ratio 1, so both kinds of request paint the same way.
    return scaledPixmap(size, mode, state, 1.0);
  }

  // QIcon asks for the device size (the shown size times the ratio) and marks the ratio
  // itself: painted at that size, a ratio of 2 gives twice the pixels, never an enlargement.
  QPixmap scaledPixmap(const QSize& deviceSize, QIcon::Mode mode, QIcon::State state, qreal) override {
    QPixmap pm(deviceSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), deviceSize), mode, state);
    return pm;
  }

 private:
  ToolbarPicture picture_;
};

}  // namespace

// QIcon takes ownership of the engine passed to its constructor.
QIcon toolbarPicture(ToolbarPicture picture) { return QIcon(new ToolbarPictureEngine(picture)); }
