// The scrolling notice: a status pane whose caption moves continuously from right to left. Once
// the caption has left at the left edge, it comes in again at the right edge.
#pragma once

#include <QBasicTimer>
#include <QFrame>
#include <QString>

namespace tessaly {

class TRzMarqueeStatus : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(int scrollAmount READ scrollAmount WRITE setScrollAmount)
    Q_PROPERTY(int scrollDelay READ scrollDelay WRITE setScrollDelay)

public:
    explicit TRzMarqueeStatus(QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    // Pixels the caption moves each step, at least 1.
    int scrollAmount() const { return scrollAmount_; }
    void setScrollAmount(int pixels);
    // Milliseconds between two steps, at least 1.
    int scrollDelay() const { return scrollDelay_; }
    void setScrollDelay(int milliseconds);

    // The caption's left edge, relative to the pane's inner left edge. It starts at 0.
    int TextLeft() const { return textLeft_; }
    // One step, as the timer makes it.
    void Step();
    // Whether the timer runs: only while the pane is shown, so a hidden or minimised window
    // wakes nobody. The caption stays where it stood meanwhile.
    bool Scrolling() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString text_;
    int scrollAmount_ = 1;
    int scrollDelay_ = 100;
    int textLeft_ = 0;
    QBasicTimer timer_;
};

}  // namespace tessaly
