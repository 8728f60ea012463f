#pragma once

#include <QLabel>

#include <functional>
#include <optional>

namespace morrowdale::waveform {

// A text that shows a timecode (objectName "quillbarrow.timecode" unless the owner names it):
// a double-click copies the timecode to the clipboard, the context menu offers it and an
// alternate form (plain seconds), and the text flashes for 0.35 s when copied. `onCopied` hears
// every copy at once.
class CopyableTimecode : public QLabel {
    Q_OBJECT

  public:
    explicit CopyableTimecode(QWidget* parent = nullptr);

    // The label shown and copied, and the optional alternate of the context menu.
    void setTimecode(const QString& label, std::optional<QString> alternate = std::nullopt);
    const QString& label() const { return label_; }
    const std::optional<QString>& alternate() const { return alternate_; }
    void setOnCopied(std::function<void(const QString&)> onCopied) {
        onCopied_ = std::move(onCopied);
    }
    bool isFlashing() const { return flash_; }
    // Copies `text` to the clipboard, flashes, tells onCopied.
    void copy(const QString& text);
    // The context menu's entries: "Copy <label>" and, with an alternate, "Copy <alternate>".
    QStringList menuEntries() const;

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QString label_;
    std::optional<QString> alternate_;
    std::function<void(const QString&)> onCopied_;
    bool flash_ = false;
};

} // namespace morrowdale::waveform
