#pragma once

#include "base/flow.h"
#include "control/control_window_host.h"
#include "waveform/waveform_canvas.h"

#include <QMainWindow>
#include <QUuid>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace morrowdale {

class AIRail;
class AppEnvironment;
class AppMenus;
class ControlPort;
class DecodingCard;
class EmptyDropZone;
class FrameClock;
class ProgressOverlay;
class HeaderRow;
class LockBadge;
class PanelDivider;
class StatusBanner;
class WindowCommands;

namespace waveform {
class TransportBar;
class WaveformScrollbar;
} // namespace waveform

// The application's main window: on the left the main column (header, target picker, the empty
// drop zone or the waveform group with its scrollbar and transport, repair list, mix-check panel,
// metrics), on the right the AI mastering panel behind a divider, or a 44-point rail while it is
// collapsed; over both the status banner and the decoding card. It owns no application data: it
// binds its views to the application state, the agent's publisher and the main player, and every
// action goes to their operations (through WindowCommands for the menus).
//
// Panels that other parts of the application provide are put in their places with placePanel;
// until then the place stays empty. Each time the window is shown it starts the control port
// (once per process, when a port is configured) and serves its screenshots. Closing the window
// (or File > Quit) quits the application; with unsaved edits it first asks to save, discard or
// cancel: a save that does not complete keeps the window. GUI thread only.
class MainWindow : public QMainWindow, public ControlWindowHost {
    Q_OBJECT

  public:
    // The places for panels built elsewhere.
    enum class Place { goalPicker, metrics, repairList, mixScanPanel, aiPanel };
    // The answer to closing with unsaved edits.
    enum class CloseAnswer { save, discard, cancel };
    using CloseQuestion = std::function<CloseAnswer()>;

    explicit MainWindow(AppEnvironment& env, QWidget* parent = nullptr);
    ~MainWindow() override;

    void placePanel(Place place, QWidget* panel);

    // The window as a PNG image (the control port's screenshot).
    QByteArray grabPNG();
    // The control port's screenshot: a sheet shown over the window when there is one, else the
    // window itself, else the first visible window.
    Capture captureWindowPNG() override;
    // Shows `message` in the toast banner for `seconds`.
    void showToast(const QString& message, bool success = false, double seconds = 3.0);

    AppEnvironment& environment() const { return env_; }
    WindowCommands& commands() const { return *commands_; }
    ControlPort& controlPort() const { return *controlPort_; }
    waveform::WaveformCanvas* canvas() const { return canvas_; }
    waveform::TransportBar* transport() const { return transport_; }

    bool aiPanelCollapsed() const { return aiPanelCollapsed_; }
    double aiPanelWidth() const { return aiPanelWidth_; }
    void setAIPanelCollapsed(bool collapsed);
    // A divider drag moved by `dx` points from where it started, and where it ended.
    void dragDivider(double dx);
    void endDividerDrag(double dx);

    // What a drop of these files does (the same path a real drop takes).
    void dropFiles(const QStringList& paths);

    // Replaces the question asked when the window closes with unsaved edits (tests answer it
    // without a dialog).
    void setCloseQuestion(CloseQuestion question) { closeQuestion_ = std::move(question); }

    // The desktop session is ending (a logout, a shutdown) and asks whether the application may
    // end with it. With unsaved edits the close question is asked when `mayAsk`; Save saves
    // the project and waits for it. True when the session may end: nothing unsaved, Discard, or
    // a save that wrote every edit.
    bool answerSessionEnd(bool mayAsk);

  signals:
    // The window was shown (each time): the control interface starts from here.
    void shown();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* buildMainColumn();
    QWidget* buildWaveformGroup();
    void bindState();
    void refreshColumn();
    void refreshHeader();
    void refreshWaveformInputs();
    void refreshMarkers();
    void refreshHighlight();
    void refreshLocks();
    void refreshBanner();
    void refreshDecodingCard();
    void refreshArrangement();
    void setAIPaneDimmed(bool dimmed);
    void layoutOverlays();
    // Puts the busy card over the foot of the waveform while it shows.
    void placeProgress();
    void scrollColumnTo(QWidget* target, bool alignBottom);
    void openFromDropZone();
    static CloseAnswer askAboutUnsavedEdits(QWidget* parent, const QString& name);
    void saveThenClose();
    QCoro::Task<> fetchBandPeaks(int64_t from, int64_t to, int buckets,
                                 waveform::PeaksAnswer answer);

    AppEnvironment& env_;
    FrameClock* frameClock_ = nullptr;
    WindowCommands* commands_ = nullptr;
    AppMenus* menus_ = nullptr;
    ControlPort* controlPort_ = nullptr;
    CloseQuestion closeQuestion_;
    bool closeConfirmed_ = false; // the question was answered: the next close goes through
    QMetaObject::Connection pendingSave_;

    QWidget* root_ = nullptr;
    QScrollArea* mainScroll_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    HeaderRow* header_ = nullptr;
    QWidget* goalPickerPlace_ = nullptr;
    EmptyDropZone* dropZone_ = nullptr;
    QWidget* waveformGroup_ = nullptr;
    QWidget* waveformBox_ = nullptr;
    waveform::WaveformCanvas* canvas_ = nullptr;
    LockBadge* lockBadge_ = nullptr;
    ProgressOverlay* progress_ = nullptr;
    waveform::WaveformScrollbar* scrollbar_ = nullptr;
    waveform::TransportBar* transport_ = nullptr;
    QWidget* repairPlace_ = nullptr;
    QWidget* mixScanPlace_ = nullptr;
    QWidget* metricsPlace_ = nullptr;
    QScrollArea* aiScroll_ = nullptr;
    QVBoxLayout* aiLayout_ = nullptr;
    PanelDivider* divider_ = nullptr;
    AIRail* rail_ = nullptr;
    StatusBanner* banner_ = nullptr;
    DecodingCard* decodingCard_ = nullptr;

    int64_t shownZoomToken_ = 0;
    std::optional<QUuid> shownIssue_;
    bool aiPanelCollapsed_ = false;
    double aiPanelWidth_ = 380.0;
    double dragStartWidth_ = 380.0;
};

} // namespace morrowdale
