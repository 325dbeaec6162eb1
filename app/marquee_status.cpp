#include "app/marquee_status.h"

#include <QPainter>
#include <QTimerEvent>
#include <algorithm>

namespace tessaly {

TRzMarqueeStatus::TRzMarqueeStatus(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
}

void TRzMarqueeStatus::setText(const QString& text) {
    text_ = text;
    textLeft_ = 0;
    update();
}

void TRzMarqueeStatus::setScrollAmount(int pixels) {
    scrollAmount_ = std::max(pixels, 1);
}

void TRzMarqueeStatus::setScrollDelay(int milliseconds) {
    scrollDelay_ = std::max(milliseconds, 1);
    if (timer_.isActive())
        timer_.start(scrollDelay_, this);
}

void TRzMarqueeStatus::Step() {
    textLeft_ -= scrollAmount_;
    if (textLeft_ + fontMetrics().horizontalAdvance(text_) <= 0) {
        textLeft_ = contentsRect().width();
    }
    update();
}

void TRzMarqueeStatus::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect inner = contentsRect();
    painter.setClipRect(inner);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(inner.translated(textLeft_, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                     text_);
}

void TRzMarqueeStatus::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    timer_.start(scrollDelay_, this);
}

// Also when the window is minimised: the toolkit then hides its widgets for the while.
void TRzMarqueeStatus::hideEvent(QHideEvent* event) {
    timer_.stop();
    QFrame::hideEvent(event);
}

void TRzMarqueeStatus::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId()) {
        Step();
    } else {
        QFrame::timerEvent(event);
    }
}

}  // namespace tessaly
