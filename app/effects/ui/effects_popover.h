#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace morrowdale {

class AudioDocument;
class EffectsHost;
class EffectsPanel;

// The popover of the transport's effects button: toggle() opens a fresh effects panel under the
// anchor (or closes the open one); the panel's Apply and Cancel, and a click outside it, close it.
// GUI thread only.
class EffectsPopover : public QObject {
    Q_OBJECT

  public:
    EffectsPopover(EffectsHost& host, AudioDocument& document, QWidget* anchor);
    ~EffectsPopover() override;

    void toggle();
    void close();
    EffectsPanel* panel() const;

  private:
    EffectsHost& host_;
    AudioDocument& document_;
    QWidget* anchor_;
    QPointer<EffectsPanel> panel_;
};

} // namespace morrowdale
