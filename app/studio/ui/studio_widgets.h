#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace morrowdale::studioui {

// A number field: shows its value with `digits` fraction digits in the user's locale and hands a
// committed text that parses to `commit`; a text that does not parse puts the stored value back.
class NumberField : public QLineEdit {
    Q_OBJECT

  public:
    NumberField(int digits, int width, const QString& placeholder, QWidget* parent = nullptr);
    void show(double value); // not while the user is typing in it
    std::function<void(double)> commit;

  private:
    int digits_;
    double shown_ = 0.0;
};

// A stepper: the label, then − and + that move the value by `step`, never outside lower…upper.
// A value from elsewhere outside the range is shown as it is; only the buttons keep to the range.
class Stepper : public QWidget {
    Q_OBJECT

  public:
    Stepper(double lower, double upper, double step, QWidget* parent = nullptr);
    void show(double value, const QString& label);
    std::function<void(double)> commit;
    QLabel* label() const { return label_; }

  private:
    double lower_, upper_, step_;
    double value_ = 0.0;
    QLabel* label_;
    QPushButton* down_;
    QPushButton* up_;
};

// A status text of at most `lines` wrapped lines at whatever width the layout gives it: a longer
// text is cut with an ellipsis where it still fits, and shown whole in the help text.
class StatusLine : public QLabel {
    Q_OBJECT

  public:
    explicit StatusLine(int lines, QWidget* parent = nullptr);
    void showText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fit();
    // The height of `lines_` lines as the text engine lays them out.
    int linesHeight() const;
    int lines_;
    QString full_;
};

// Texts of the numbers the grid shows; a value that is not finite shows "—".
QString truncatedText(double value);

} // namespace morrowdale::studioui
