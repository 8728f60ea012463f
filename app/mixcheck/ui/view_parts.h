#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

class QPushButton;
class QToolButton;
class QWidget;

namespace morrowdale {
class Audition;
}

namespace morrowdale::mixcheckui {

// Small building blocks the mix-check views share: a one-line label that elides, the borderless
// icon buttons and the caption-sized text buttons, and the rounded fills behind cards and rows.

// A label limited to one line: text that does not fit ends in "…" (the full text stays in
// fullText() and the tooltip).
class ElidedLabel : public QLabel {
    Q_OBJECT

  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide();
    // The width the whole text needs.
    int fullWidth() const;
    QString full_;
};

// A borderless 16-point icon button with a help text and an objectName.
QToolButton* iconButton(const QString& symbol, const QString& help, const QString& name,
                        QWidget* parent);
// A small text button in the caption font.
QPushButton* textButton(const QString& title, const QString& name, const QString& help,
                        QWidget* parent);
// A Stop button for the audition player: enabled only while an audition loads or plays.
QPushButton* auditionStopButton(Audition& audition, const QString& name, QWidget* parent);
// The prominent variant (Apply): filled with the accent colour.
void makeProminent(QPushButton* button);
// A caption-sized label in `color` (invalid: the palette's text colour).
QLabel* captionLabel(const QString& text, QWidget* parent, QColor color = {}, bool small = false);
// Draws `widget`'s text in `color`.
void setTextColor(QWidget* widget, const QColor& color);
// Fills `widget`'s rectangle as a rounded card of `radius` in `color`.
void paintRoundedFill(QWidget* widget, const QColor& color, double radius);

} // namespace morrowdale::mixcheckui
