#pragma once

#include <QPointer>
#include <QPushButton>
#include <QTimer>

class QLabel;

namespace morrowdale {

// The small button beside a shell command: puts the command on the clipboard as plain text and
// shows "Copied" under itself for 1.2 s after the last copy.
class CopyButton : public QPushButton {
    Q_OBJECT

  public:
    static constexpr int kBubbleMilliseconds = 1200;

    CopyButton(QString value, const QString& objectName, QWidget* parent = nullptr);

    bool isBubbleShown() const;

  private:
    void copy();

    QString value_;
    QPointer<QLabel> bubble_;
    QTimer dismiss_;
};

} // namespace morrowdale
