#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>

class QBoxLayout;
class QProgressBar;
class QPushButton;

namespace morrowdale::agentui {

// Building blocks the agent column shares. Every label is plain text: model replies, file names
// and engine messages are shown as they are, never interpreted as markup.

// `text` with a zero-width space every few characters of a run too long to fit a line: a
// wrapping label cannot break a word, and one unbroken run of model text would widen the whole
// column past the window's edge.
QString breakableText(const QString& text);

// A plain-text label in `font` and `color` (invalid: the palette's text colour); a wrapping one
// shows its text as breakableText.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent, QColor color = {},
                   bool wrap = false);
// A headline: the body font, bold.
QFont headlineFont();
// A subheadline: the callout font, bold.
QFont subheadlineFont();

// A widget that paints a rounded fill behind its children: a card (radius ≥ 0) or, with
// `capsule`, a pill whose radius is half its height.
class FilledBox : public QFrame {
  public:
    FilledBox(QColor fill, double radius, QWidget* parent = nullptr, bool capsule = false);
    void setFill(QColor fill);
    const QColor& fill() const { return fill_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor fill_;
    double radius_;
    bool capsule_;
};

// A capsule chip holding one plain-text label.
FilledBox* textChip(const QString& text, const QFont& font, QColor textColor, QColor fill,
                    const QString& name, QWidget* parent);

// Buttons: the default style, and the bordered-prominent one filled with the accent colour.
QPushButton* button(const QString& title, const QString& name, QWidget* parent);
QPushButton* prominentButton(const QString& title, const QString& name, QWidget* parent);
// Sizes a button to its text and icon (call again after changing either).
void fitToText(QPushButton* b);

// Draws `root` with its labels' text and its fills at `opacity` of their own colours (1 restores
// them): the look of the whole drawn at that opacity, for flat content whose parts do not overlap,
// without rendering it apart first.
void setDimmed(QWidget* root, double opacity);

// Draws `widget`'s text in `color`.
void setTextColor(QWidget* widget, const QColor& color);

// A small indeterminate progress indicator.
QProgressBar* spinner(QWidget* parent);
// A row of a spinner and a secondary text (its label named "text").
QWidget* spinnerRow(const QString& text, const QFont& font, int spacing, int padY,
                    const QString& name, QWidget* parent);
// `content` on a faint rounded card.
QWidget* card(QWidget* content, QWidget* parent, const QString& name);

} // namespace morrowdale::agentui
