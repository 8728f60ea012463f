#pragma once

#include "shell/window_rules.h"

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include <optional>

#include <QLabel>
class QToolButton;

namespace morrowdale {

// The small pieces of the main window: each shows what the window hands it and holds nothing
// of the application's.

// A turning arc while visible.
class BusySpinner : public QWidget {
    Q_OBJECT
  public:
    explicit BusySpinner(int size, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QTimer timer_;
    int angle_ = 0;
};

// Logo, "Morrowdale", the version and, while a file is open, its format and the export button.
class HeaderRow : public QWidget {
    Q_OBJECT
  public:
    explicit HeaderRow(QWidget* parent = nullptr);
    // None hides the format text and the export button.
    void setAudioInfo(const std::optional<QString>& text);
    QToolButton* exportButton() const { return export_; }

  private:
    QLabel* info_;
    QToolButton* export_;
};

// The 180-point area shown while no file is open: a click opens the file panel.
class EmptyDropZone : public QAbstractButton {
    Q_OBJECT
  public:
    explicit EmptyDropZone(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The lock over the waveform's top-right corner.
class LockBadge : public QLabel {
    Q_OBJECT
  public:
    explicit LockBadge(QWidget* parent = nullptr);
    // `why`: the tooltip ("Edits unlocked", or why edits are refused now).
    void setLocked(bool locked, const QString& why);
    bool isLocked() const { return locked_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool locked_ = true;
};

// The one message at the top of the window (export progress, toast or error).
class StatusBanner : public QWidget {
    Q_OBJECT
  public:
    explicit StatusBanner(QWidget* parent = nullptr);
    void setBanner(const std::optional<Banner>& banner);
    QString text() const;

  signals:
    // The error's close button was pressed.
    void dismissRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* text_;
    QToolButton* dismiss_;
    QColor color_;
};

// The card in the middle of the window while a file is decoded.
class DecodingCard : public QWidget {
    Q_OBJECT
  public:
    explicit DecodingCard(QWidget* parent = nullptr);
    void setFileName(const QString& name);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* title_;
};

// The 44-point rail that brings the collapsed AI panel back.
class AIRail : public QAbstractButton {
    Q_OBJECT
  public:
    explicit AIRail(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The 6-point divider between the main column and the AI panel. Reports the horizontal
// movement since the press while dragging and when released.
class PanelDivider : public QWidget {
    Q_OBJECT
  public:
    explicit PanelDivider(QWidget* parent = nullptr);

  signals:
    void dragged(double dx);
    void released(double dx);
    void collapseRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    std::optional<double> pressX_;
    bool moved_ = false;
};

} // namespace morrowdale
